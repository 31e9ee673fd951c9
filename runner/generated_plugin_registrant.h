#pragma once

#include "embed/plugin_registry.h"

// Registers every native plugin with the engine, in the fixed order of kPlugins.
void fl_register_plugins(plimo::embed::PluginRegistry* registry);
