#pragma once

// WindowControl: showing, hiding and toggling the one main window, for whoever may do so (a second
// launch, the tray's "open" and its icon, the library when nothing else can show the window). Header
// only, so the runner and the application library, which does not link the runner, share one
// definition; the runner attaches it to its window and anyone holding a widget of that window finds it
// with `of`.

#include <gtk/gtk.h>

namespace plimo::runner {

class WindowControl {
 public:
  explicit WindowControl(GtkWindow* window) : _window(window) {}

  // Restores a minimised window, maps it when hidden (also one never shown: a "--hidden" start), puts
  // it in front and gives it the keyboard focus.
  void show() {
    gtk_window_deiconify(_window);
    gtk_widget_show(GTK_WIDGET(_window));
    gtk_window_present(_window);
  }

  // Unmaps the window (to the tray); the process and everything in it keep running.
  void hide() { gtk_widget_hide(GTK_WIDGET(_window)); }

  // Hides a window that can be seen, shows one that cannot.
  void toggle() {
    if (isVisible()) {
      hide();
    } else {
      show();
    }
  }

  // Mapped and not minimised.
  bool isVisible() const {
    if (!gtk_widget_get_mapped(GTK_WIDGET(_window))) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(_window));
    return gdk == nullptr || (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
  }

  GtkWindow* window() const { return _window; }

  // Gives `window` its control, owned by the window and freed with it.
  static WindowControl* attach(GtkWindow* window) {
    auto* control = new WindowControl(window);
    g_object_set_data_full(G_OBJECT(window), kKey, control, [](gpointer data) { delete static_cast<WindowControl*>(data); });
    return control;
  }

  // The control of the window that holds `widget`, or null when that window has none.
  static WindowControl* of(GtkWidget* widget) {
    GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
    if (top == nullptr || !GTK_IS_WINDOW(top)) return nullptr;
    return static_cast<WindowControl*>(g_object_get_data(G_OBJECT(top), kKey));
  }

 private:
  static constexpr const char* kKey = "plimochat-window-control";
  GtkWindow* _window;
};

}  // namespace plimo::runner
