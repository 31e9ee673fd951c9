#pragma once

#include "embed/plugin_registry.h"

// The fallback notifier on "com.brastell.plimochat/local_notifier", over the application's own
// notifications: "notify" {id, title, body, silent} shows one under `id`, replacing an earlier one
// under the same id; a click on it calls "clicked" {id} back on the channel. Fails with
// "unavailable" when the process has no application to send them from.
void plimo_local_notifier_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
