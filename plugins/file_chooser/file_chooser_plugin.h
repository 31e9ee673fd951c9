#pragma once

#include "embed/plugin_registry.h"

// File choosers on "com.brastell.plimochat/file_chooser", modal to the main window (the desktop's
// own through the portal when there is one):
// - "openFiles" {title, multiple}: the chosen paths, or null when cancelled.
// - "saveFile" {title, suggestedName}: the chosen path, or null when cancelled; a file already there
//   is confirmed by the chooser.
// - "chooseFolder" {title}: the chosen folder, or null when cancelled.
void plimo_file_chooser_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
