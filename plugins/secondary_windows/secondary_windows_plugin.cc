/*
 * Opens, closes and lists extra top-level windows, keeping them in one map shared by the channel
 * handler and the destroy signal. An entry goes in when a window is opened and comes out in
 * onDestroy alone, whichever way the window goes, so the map, the reference it holds and the
 * "closed" call stay in step. The signal reaches the map through a weak pointer, so an open window
 * does not keep it alive.
 */
#include "plugins/secondary_windows/secondary_windows_plugin.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::embed::EncodableList;
using plimo::embed::EncodableMap;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

constexpr const char* kChannel = "com.brastell.plimochat/secondary_windows";

struct Windows {
  explicit Windows(plimo::embed::Messenger& messenger) : channel(messenger, kChannel) {}
  plimo::embed::MethodChannel channel;
  // Goes up with each window opened and no id is given twice, so a late "close" for a gone window
  // cannot hit a newer one; the map's key order is thereby the opening order.
  int64_t nextId = 1;
  // Open windows by id; each holds a reference, dropped as the window goes.
  std::map<int64_t, GtkWidget*> open;
};

// Handed to the destroy signal as raw data: made with new in handle, then owned and freed by
// onDestroy.
struct Closing {
  std::weak_ptr<Windows> windows;
  int64_t id;
};

void onDestroy(GtkWidget*, gpointer data) {
  std::unique_ptr<Closing> closing(static_cast<Closing*>(data));
  std::shared_ptr<Windows> windows = closing->windows.lock();
  if (!windows) return;
  auto it = windows->open.find(closing->id);
  if (it == windows->open.end()) return;
  // The unref comes before the erase, since the pointer is read out of the entry.
  g_object_unref(it->second);
  windows->open.erase(it);
  windows->channel.invokeMethod("closed", EncodableMap{{"id", closing->id}});
}

void handle(const std::shared_ptr<Windows>& windows, const MethodCall& call, MethodResult result) {
  if (call.method == "open") {
    std::optional<std::string> title = plimo::embed::textArgument(call.arguments, "title");
    std::optional<int64_t> width = plimo::embed::intArgument(call.arguments, "width");
    std::optional<int64_t> height = plimo::embed::intArgument(call.arguments, "height");
    if (!title || !width || !height || *width <= 0 || *height <= 0) {
      return result.error("bad_arguments", "title, width and height");
    }
    const int64_t id = windows->nextId++;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title->c_str());
    // Found by tests and assistive tools as "secondary-window-<id>", read out by its title.
    const std::string key = "secondary-window-" + std::to_string(id);
    gtk_widget_set_name(window, key.c_str());
    AtkObject* accessible = gtk_widget_get_accessible(window);
    atk_object_set_accessible_id(accessible, key.c_str());
    atk_object_set_name(accessible, title->c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(*width), static_cast<int>(*height));
    windows->open[id] = GTK_WIDGET(g_object_ref(window));
    auto* closing = new Closing{windows, id};
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), closing);
    gtk_widget_show(window);
    result.success(EncodableValue(id));
  } else if (call.method == "close") {
    std::optional<int64_t> id = plimo::embed::intArgument(call.arguments, "id");
    if (!id) return result.error("bad_arguments", "id must be an integer");
    auto it = windows->open.find(*id);
    // GTK emits "destroy" within this call, so onDestroy has erased the entry and sent "closed"
    // before the answer below; `it` must not be used afterwards.
    if (it != windows->open.end()) gtk_widget_destroy(it->second);
    result.success();
  } else if (call.method == "list") {
    EncodableList ids;
    for (const auto& [id, window] : windows->open) ids.emplace_back(id);
    result.success(ids);
  } else {
    result.notImplemented();
  }
}

}  // namespace

void plimo_secondary_windows_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  auto windows = std::make_shared<Windows>(registrar->messenger());
  windows->channel.setMethodCallHandler([windows](const MethodCall& call, MethodResult result) {
    handle(windows, call, std::move(result));
  });
}
