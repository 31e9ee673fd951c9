/*
 * Carries out window calls on the main window behind the plugin's view. For each call handle looks
 * up the WindowControl from the view, then goes by the method name: commands fall through to the
 * one success at the end, while questions, bad arguments and unknown names answer on their own and
 * return, so that a result is answered once.
 */
#include "plugins/window_manager/window_manager_plugin.h"

#include <gtk/gtk.h>

#include "embed/method_arguments.h"
#include "embed/method_channel.h"
#include "runner/window_control.h"

namespace {

using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;
using plimo::runner::WindowControl;

bool isMinimized(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow and so counts as not minimized.
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void handle(GtkWidget* view, const MethodCall& call, MethodResult result) {
  WindowControl* control = WindowControl::of(view);
  // Comes before the method is looked at, so without a control even an unknown name gets
  // "no_window".
  if (control == nullptr) {
    result.error("no_window", "the view has no main window");
    return;
  }
  GtkWindow* window = control->window();
  const std::string& method = call.method;
  if (method == "show") {
    control->show();
  } else if (method == "hide") {
    control->hide();
  } else if (method == "minimize") {
    // A request to the window manager: success means it was asked, and "isMinimized" may still say
    // false right after.
    gtk_window_iconify(window);
  } else if (method == "restore") {
    gtk_window_deiconify(window);
  } else if (method == "isVisible") {
    result.success(EncodableValue(control->isVisible()));
    return;
  } else if (method == "isMinimized") {
    result.success(EncodableValue(isMinimized(window)));
    return;
  } else if (method == "isFocused") {
    // GTK's gboolean is an int; the cast makes the answer a truth value instead of a number.
    result.success(EncodableValue(static_cast<bool>(gtk_window_is_active(window))));
    return;
  } else if (method == "setTitle") {
    std::optional<std::string> title = plimo::embed::textArgument(call.arguments, "title");
    if (!title) return result.error("bad_arguments", "title must be a text");
    // A header bar shows its own title; the window's is what the window manager and the taskbar show.
    GtkWidget* bar = gtk_window_get_titlebar(window);
    if (bar != nullptr && GTK_IS_HEADER_BAR(bar)) gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title->c_str());
    gtk_window_set_title(window, title->c_str());
  } else if (method == "setMinimumSize") {
    std::optional<int64_t> width = plimo::embed::intArgument(call.arguments, "width");
    std::optional<int64_t> height = plimo::embed::intArgument(call.arguments, "height");
    // Zero is let through, so 0 by 300 sets a bound on the height alone; -1 is refused.
    if (!width || !height || *width < 0 || *height < 0) return result.error("bad_arguments", "width and height");
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(*width);
    geometry.min_height = static_cast<int>(*height);
    // The mask has GTK read just the two minimum fields; the zeroed rest, a maximum of 0 among it,
    // is ignored.
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  } else {
    result.notImplemented();
    return;
  }
  result.success();
}

}  // namespace

void plimo_window_manager_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  GtkWidget* view = registrar->view();
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/window_manager");
  // The view lives as long as the window, and the window as long as the process.
  channel.setMethodCallHandler(
      [view](const MethodCall& call, MethodResult result) { handle(view, call, std::move(result)); });
}
