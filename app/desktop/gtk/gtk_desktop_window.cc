#include "app/desktop/gtk/gtk_desktop_window.h"

#include "runner/window_control.h"

namespace plimo::desktop {

GtkDesktopWindow::~GtkDesktopWindow() {
  // The presence outlives this; a close request must not call into a window adapter that is gone.
  if (_presence.onCloseRequest) _presence.onCloseRequest = nullptr;
}

void GtkDesktopWindow::show() {
  if (_window() == nullptr) return;
  // The runner's control where there is one, so a "--hidden" start and a second launch show alike.
  if (runner::WindowControl* control = runner::WindowControl::of(GTK_WIDGET(_window()))) {
    control->show();
  } else {
    runner::WindowControl(_window()).show();
  }
}

void GtkDesktopWindow::hide() {
  if (_window() != nullptr) gtk_widget_hide(GTK_WIDGET(_window()));
}

void GtkDesktopWindow::minimise() {
  if (_window() != nullptr) gtk_window_iconify(_window());
}

void GtkDesktopWindow::restore() {
  if (_window() != nullptr) gtk_window_deiconify(_window());
}

void GtkDesktopWindow::focus() {
  if (_window() != nullptr) gtk_window_present(_window());
}

// Shown on purpose, minimised or not: the window manager maps it a moment later.
bool GtkDesktopWindow::isVisible() const {
  return _window() != nullptr && gtk_widget_get_visible(GTK_WIDGET(_window()));
}

bool GtkDesktopWindow::isMinimised() const {
  if (_window() == nullptr) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(_window()));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkDesktopWindow::isFocused() const {
  return _window() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(_window())) && gtk_window_is_active(_window());
}

void GtkDesktopWindow::destroy() {
  if (_window() != nullptr) gtk_widget_destroy(GTK_WIDGET(_window()));
}

void GtkDesktopWindow::preventClose(bool prevent) {
  if (prevent) {
    _presence.onCloseRequest = [this] {
      if (onClose) onClose();
    };
  } else {
    _presence.onCloseRequest = nullptr;
  }
}

}  // namespace plimo::desktop
