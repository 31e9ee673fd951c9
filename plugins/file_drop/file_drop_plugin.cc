/*
 * Lets files be dropped onto the view and reports their local paths to the application. The signal
 * handler is connected once, at registration, while "setEnabled" turns the view into a drop target
 * or back, which decides whether drops reach it. Incoming calls and the outgoing "dropped" message
 * use the same channel name.
 */
#include "plugins/file_drop/file_drop_plugin.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "embed/method_arguments.h"
#include "embed/method_channel.h"
#include "plugins/local_paths.h"

namespace {

using plimo::embed::EncodableMap;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

constexpr const char* kChannel = "com.brastell.plimochat/file_drop";

struct Drop {
  explicit Drop(plimo::embed::Messenger& messenger) : channel(messenger, kChannel) {}
  plimo::embed::MethodChannel channel;
};

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                gpointer data) {
  auto* drop = static_cast<Drop*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  const std::vector<std::string> paths = plimo::plugins::localPathsOf(uris);
  // The URI array is ours to free, and g_strfreev accepts the null that GTK returns when the data
  // holds no URIs.
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) drop->channel.invokeMethod("dropped", EncodableMap{{"paths", plimo::embed::textList(paths)}});
}

}  // namespace

void plimo_file_drop_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  GtkWidget* view = registrar->view();
  if (view != nullptr) {
    // Owned by the view's signal connection, so it goes with the view.
    g_signal_connect_data(view, "drag-data-received", G_CALLBACK(onReceived), new Drop(registrar->messenger()),
                          [](gpointer data, GClosure*) { delete static_cast<Drop*>(data); }, GConnectFlags(0));
  }
  plimo::embed::MethodChannel channel(registrar->messenger(), kChannel);
  channel.setMethodCallHandler([view](const MethodCall& call, MethodResult result) {
    if (call.method != "setEnabled") return result.notImplemented();
    std::optional<bool> enabled = plimo::embed::boolArgument(call.arguments, "enabled");
    // A missing or mistyped flag is an error, not a default, so the drop state doesn't change by
    // accident.
    if (!enabled) return result.error("bad_arguments", "enabled must be a truth value");
    if (view == nullptr) return result.error("no_view", "nothing to drop onto");
    if (*enabled) {
      // No targets are given here; the URI ones are added next, which needs the view to be a drop
      // target already.
      gtk_drag_dest_set(view, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
      gtk_drag_dest_add_uri_targets(view);
    } else {
      gtk_drag_dest_unset(view);
    }
    result.success();
  });
}
