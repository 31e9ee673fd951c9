#pragma once

#include "embed/plugin_registry.h"

// The clipboard with pictures and files on "com.brastell.plimochat/clipboard":
// - "setText" {text}; "getText": the clipboard's text, or null when it holds none.
// - "setImage" {bytes}: an encoded picture (PNG, JPEG, ...) put on the clipboard as an image;
//   fails with "bad_image" when it does not decode.
// - "setFiles" {paths}: absolute file paths offered as a file list (file managers paste them).
// - "getFiles": the absolute paths of a file list on the clipboard (local files only), or [].
void plimo_clipboard_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
