/*
 * Sends a link to the desktop's launcher and answers once openLink is done with it. The handler
 * checks that a url was given and adds a launch coroutine to a shared group; each coroutine has
 * its own copy of the url and its own result, so it does not depend on the call that began it.
 */
#include "plugins/url_launcher/url_launcher_plugin.h"

#include <glib.h>

#include <memory>

#include "app/async/task_group.h"
#include "app/desktop/open_link.h"
#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

plimo::async::Task<void> launch(std::string url, MethodResult result) {
  try {
    plimo::UriLauncher launcher = plimo::launchDefaultForUri;
    const bool opened = co_await plimo::desktop::openLink(url, std::move(launcher));
    // False is an answer and not a failure: openLink declined the link without throwing.
    result.success(EncodableValue(opened));
  } catch (const plimo::desktop::BadLink& error) {
    // Caught apart from other failures, so a text that is no link gets its own code and no log
    // line.
    result.error("bad_link", error.what());
  } catch (const std::exception& error) {
    g_message("plimochat: url launcher: %s", error.what());
    result.error("launch_failed", error.what());
  }
}

}  // namespace

void plimo_url_launcher_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  // Launches under way; they live with the handler, which lives as long as the process.
  auto launches = std::make_shared<plimo::async::TaskGroup>("url launcher");
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/url_launcher");
  channel.setMethodCallHandler([launches](const MethodCall& call, MethodResult result) {
    if (call.method != "launch") return result.notImplemented();
    std::optional<std::string> url = plimo::embed::textArgument(call.arguments, "url");
    if (!url) return result.error("bad_arguments", "url must be a text");
    launches->add(launch(*url, std::move(result)));
  });
}
