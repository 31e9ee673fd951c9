#pragma once

#include "embed/plugin_registry.h"

// Screen geometry on "com.brastell.plimochat/screen_geometry":
// - "primaryDisplay": {x, y, width, height, scaleFactor} of the primary monitor (the first one when
//   none is marked primary), in logical pixels; null without a display.
// - "windowSize": {width, height} the main window asks for on that monitor (the default size fitted
//   to it; the default size itself without a display).
void plimo_screen_geometry_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
