/*
 * Runs one tray icon on behalf of the channel: puts it up, changes its picture, tooltip and menu,
 * and takes it down, while clicks on it go back over the channel. The shared Tray goes from empty,
 * through starting, to holding a LinuxTray, and is empty again at "stop". Starting and stopping
 * wait as coroutines in steps; the other calls are answered at once and need the tray in place.
 */
#include "plugins/tray/tray_plugin.h"

#include <glib.h>

#include <memory>

#include "app/async/task_group.h"
#include "app/desktop/linux_tray.h"
#include "app/desktop/tray_icon.h"
#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::desktop::LinuxTray;
using plimo::desktop::TrayItem;
using plimo::embed::EncodableList;
using plimo::embed::EncodableMap;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

constexpr const char* kChannel = "com.brastell.plimochat/tray";

struct Tray {
  Tray(plimo::embed::Messenger& messenger, plimo::async::Clock& clock) : channel(messenger, kChannel), clock(clock) {}
  plimo::embed::MethodChannel channel;
  plimo::async::Clock& clock;
  // Path kept from "start"; each "setBadge" draws the icon from it again, so a picture that cannot
  // be drawn shows up there and not at "start".
  std::string picture;
  // True from an accepted "start" until its coroutine ends, and bars a second one meanwhile.
  bool starting = false;
  std::unique_ptr<LinuxTray> tray;
  // Declared last: its steps use the tray.
  plimo::async::TaskGroup steps{"tray plugin"};
};

plimo::async::Task<void> start(std::shared_ptr<Tray> self, MethodResult result) {
  try {
    std::string sessionBus;
    std::unique_ptr<LinuxTray> tray = co_await LinuxTray::start(sessionBus, self->clock);
    // Weak, because self will own the tray and its callbacks: a shared pointer in them would form
    // a cycle that never frees.
    std::weak_ptr<Tray> weak = self;
    tray->onActivate = [weak] {
      if (auto alive = weak.lock()) alive->channel.invokeMethod("activate");
    };
    tray->onClicked = [weak](const std::string& key) {
      if (auto alive = weak.lock()) alive->channel.invokeMethod("clicked", EncodableMap{{"key", key}});
    };
    self->tray = std::move(tray);
    result.success(EncodableValue(self->tray->hostRegistered()));
  } catch (const std::exception& error) {
    g_message("plimochat: tray plugin: %s", error.what());
    result.error("unavailable", error.what());
  }
  // Reached after a caught failure too, since the catch does not return; otherwise one failed
  // "start" would bar the later ones.
  self->starting = false;
}

plimo::async::Task<void> stop(std::unique_ptr<LinuxTray> tray, MethodResult result) {
  co_await tray->close();
  result.success();
}

std::optional<std::vector<TrayItem>> menuFrom(const EncodableValue& arguments) {
  const EncodableValue* value = plimo::embed::argumentOf(arguments, "items");
  const EncodableList* list = value != nullptr ? value->getIf<EncodableList>() : nullptr;
  if (list == nullptr) return std::nullopt;
  std::vector<TrayItem> items;
  for (const EncodableValue& entry : *list) {
    std::optional<std::string> key = plimo::embed::textArgument(entry, "key");
    // One entry without a key refuses the whole list, so the menu in place is not replaced by half
    // of a new one.
    if (!key) return std::nullopt;
    TrayItem item;
    item.separator = key->empty();
    item.key = *key;
    item.label = plimo::embed::textArgument(entry, "label").value_or("");
    // Stays empty when not given, which keeps an entry without a toggle apart from one that is
    // off.
    item.toggled = plimo::embed::boolArgument(entry, "toggled");
    items.push_back(std::move(item));
  }
  return items;
}

void handle(const std::shared_ptr<Tray>& self, const MethodCall& call, MethodResult result) {
  const std::string& method = call.method;
  if (method == "start") {
    if (self->tray) return result.success(EncodableValue(self->tray->hostRegistered()));
    if (self->starting) return result.error("starting", "the icon is being put up");
    std::optional<std::string> picture = plimo::embed::textArgument(call.arguments, "picture");
    if (!picture) return result.error("bad_arguments", "picture must be a path");
    self->picture = *picture;
    // Set before the coroutine is handed over: if it ended at once, setting the flag afterwards
    // would leave it on for good.
    self->starting = true;
    self->steps.add(start(self, std::move(result)));
    return;
  }
  if (method != "setBadge" && method != "setTooltip" && method != "setMenu" && method != "stop") {
    return result.notImplemented();
  }
  if (!self->tray) return result.error("not_started", "the icon is not up");
  if (method == "setBadge") {
    std::optional<int64_t> count = plimo::embed::intArgument(call.arguments, "count");
    if (!count || *count < 0 || *count > 10) return result.error("bad_arguments", "count from 0 to 10");
    try {
      self->tray->setIcon(plimo::desktop::drawTrayIcon(static_cast<int>(*count), self->picture));
    } catch (const std::exception& error) {
      return result.error("bad_picture", error.what());
    }
  } else if (method == "setTooltip") {
    std::optional<std::string> text = plimo::embed::textArgument(call.arguments, "text");
    if (!text) return result.error("bad_arguments", "text must be a text");
    self->tray->setTooltip(*text);
  } else if (method == "setMenu") {
    std::optional<std::vector<TrayItem>> items = menuFrom(call.arguments);
    if (!items) return result.error("bad_arguments", "items must be a list of {key, label, toggled?}");
    self->tray->setItems(std::move(*items));
  } else {
    // The move empties self->tray at once, so later calls fail with "not_started" and a new
    // "start" is accepted while the coroutine, now the owner, is still closing the old icon.
    self->steps.add(stop(std::move(self->tray), std::move(result)));
    return;
  }
  result.success();
}

}  // namespace

void plimo_tray_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar, plimo::async::Clock& clock) {
  auto tray = std::make_shared<Tray>(registrar->messenger(), clock);
  tray->channel.setMethodCallHandler(
      [tray](const MethodCall& call, MethodResult result) { handle(tray, call, std::move(result)); });
}
