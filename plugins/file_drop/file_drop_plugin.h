#pragma once

#include "embed/plugin_registry.h"

// File drag and drop onto the window on "com.brastell.plimochat/file_drop": "setEnabled" {enabled}
// makes the view take dropped files or stop taking them (off at start); a drop of local files calls
// "dropped" {paths} back on the channel, with the absolute paths in the order they came.
void plimo_file_drop_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
