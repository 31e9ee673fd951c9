#pragma once

#include "app/async/clock.h"
#include "embed/plugin_registry.h"

// The tray icon on "com.brastell.plimochat/tray", a status notifier item on the session bus:
// - "start" {picture}: puts the icon up, drawn from the PNG at `picture`; answers whether a tray
//   host has registered it. A second "start" only answers.
// - "setBadge" {count}: the unread badge (0 to 10, 10 showing "9+"); fails with "bad_picture" when
//   the picture cannot be drawn.
// - "setTooltip" {text}; "setMenu" {items: [{key, label, toggled?}], a key "" being a separator}.
// - "stop": takes the icon off the bus.
// Activating the icon calls "activate" back; a menu entry calls "clicked" {key}. Calls before
// "start" fail with "not_started". `clock` must outlive the process's plugins.
void plimo_tray_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar, plimo::async::Clock& clock);
