#pragma once

#include "embed/plugin_registry.h"

// The URL launcher on "com.brastell.plimochat/url_launcher": "launch" {url} hands an http, https or
// mailto link to the desktop's launcher and answers whether it went out (false for any other
// scheme, never launched); a text that is no URL fails with "bad_link".
void plimo_url_launcher_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar);
