#pragma once

#include "embed/plugin_registry.h"

// Secure storage in the desktop keyring on "com.brastell.plimochat/secure_storage", over the
// session bus's Secret Service: "read" {key} (the text, or null), "write" {key, value}, "delete"
// {key}. A keyring that cannot be reached or stays locked fails the call with "keyring".
void plimo_secure_storage_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
