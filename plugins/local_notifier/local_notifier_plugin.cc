#include "plugins/local_notifier/local_notifier_plugin.h"

#include <memory>

#include "app/desktop/gio_notifications.h"
#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::embed::EncodableMap;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

constexpr const char* kChannel = "com.brastell.plimochat/local_notifier";

struct Notifier {
  explicit Notifier(plimo::embed::Messenger& messenger) : channel(messenger, kChannel) {}
  plimo::embed::MethodChannel channel;
  // Made at the first notice: the click action goes on the application, which may come later.
  std::unique_ptr<plimo::desktop::GioNotifications> notifications;
};

void handle(const std::shared_ptr<Notifier>& notifier, const MethodCall& call, MethodResult result) {
  if (call.method != "notify") return result.notImplemented();
  std::optional<std::string> id = plimo::embed::textArgument(call.arguments, "id");
  std::optional<std::string> title = plimo::embed::textArgument(call.arguments, "title");
  std::optional<std::string> body = plimo::embed::textArgument(call.arguments, "body");
  const bool silent = plimo::embed::boolArgument(call.arguments, "silent").value_or(false);
  if (!id || !title || !body) return result.error("bad_arguments", "id, title and body must be texts");
  if (!notifier->notifications) {
    GApplication* application = g_application_get_default();
    if (application == nullptr) return result.error("unavailable", "no application to notify from");
    notifier->notifications = std::make_unique<plimo::desktop::GioNotifications>(application);
  }
  std::weak_ptr<Notifier> weak = notifier;
  const std::string clicked = *id;
  notifier->notifications->notify(*id, *title, *body, silent, [weak, clicked] {
    if (auto alive = weak.lock()) alive->channel.invokeMethod("clicked", EncodableMap{{"id", clicked}});
  });
  result.success();
}

}  // namespace

void plimo_local_notifier_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  auto notifier = std::make_shared<Notifier>(registrar->messenger());
  // The handler holds the notifier for the rest of the process; the notifier holds only its channel,
  // which does not hold the handler, so nothing keeps itself alive.
  notifier->channel.setMethodCallHandler([notifier](const MethodCall& call, MethodResult result) {
    handle(notifier, call, std::move(result));
  });
}
