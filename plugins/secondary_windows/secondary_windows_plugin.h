#pragma once

#include "embed/plugin_registry.h"

// Secondary windows on "com.brastell.plimochat/secondary_windows", top-level windows beside the main
// one: "open" {title, width, height} shows one and answers its id (1, 2, ...); "close" {id} destroys
// it (an unknown id is no failure); "list" answers the ids still open, in opening order. A window
// that goes (closed by the user or by "close") leaves the list and calls "closed" {id} back.
void plimo_secondary_windows_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
