/*
 * Passes read, write and delete calls on to the desktop keyring and answers each when the keyring
 * is done. The handler checks the method and the arguments at once, then starts run as a coroutine
 * in the group inside Storage, which the handler keeps alive along with the keyring.
 */
#include "plugins/secure_storage/secure_storage_plugin.h"

#include <glib.h>

#include <memory>

#include "app/async/task_group.h"
#include "app/desktop/desktop_keyring.h"
#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::desktop::DesktopKeyring;
using plimo::desktop::KeyringError;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

struct Storage {
  DesktopKeyring keyring;
  // Declared last: its steps use the keyring.
  plimo::async::TaskGroup steps{"secure storage"};
};

// Takes the texts by value, as they must outlast the handler's call while the coroutine waits;
// storage can be a reference because the group that holds the coroutine is part of it. The handler
// lets three methods through, so what is neither "read" nor "write" here is "delete".
plimo::async::Task<void> run(Storage& storage, std::string method, std::string key, std::string value,
                             MethodResult result) {
  try {
    if (method == "read") {
      std::optional<std::string> text = co_await storage.keyring.read(key);
      result.success(text ? EncodableValue(*text) : EncodableValue());
      co_return;
    }
    if (method == "write") {
      co_await storage.keyring.write(key, value);
    } else {
      co_await storage.keyring.remove(key);
    }
    result.success();
  } catch (const KeyringError& error) {
    g_message("plimochat: secure storage: %s", error.what());
    result.error("keyring", error.what());
  }
}

}  // namespace

void plimo_secure_storage_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  auto storage = std::make_shared<Storage>();
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/secure_storage");
  channel.setMethodCallHandler([storage](const MethodCall& call, MethodResult result) {
    if (call.method != "read" && call.method != "write" && call.method != "delete") return result.notImplemented();
    std::optional<std::string> key = plimo::embed::textArgument(call.arguments, "key");
    std::optional<std::string> value = plimo::embed::textArgument(call.arguments, "value");
    if (!key || (call.method == "write" && !value)) return result.error("bad_arguments", "key (and value) must be texts");
    // For "read" and "delete" the value may be absent; run does not look at it then.
    storage->steps.add(run(*storage, call.method, *key, value.value_or(""), std::move(result)));
  });
}
