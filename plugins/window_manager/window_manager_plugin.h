#pragma once

#include "embed/plugin_registry.h"

// Window management on "com.brastell.plimochat/window_manager", over the runner's window control:
// "show", "hide", "minimize", "restore" (no answer value), "isVisible", "isMinimized", "isFocused"
// (a truth value), "setTitle" {title}, "setMinimumSize" {width, height}. Without a window control
// on the view's window every call fails with "no_window".
void plimo_window_manager_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
