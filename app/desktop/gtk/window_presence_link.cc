#include "app/desktop/gtk/window_presence_link.h"

namespace plimo::desktop {

WindowPresenceLink::WindowPresenceLink(GtkWindow* window, DesktopPresence& presence)
    : _window(window), _presence(presence) {
  g_signal_connect(window, "focus-in-event", G_CALLBACK(focusIn), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focusOut), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(stateChanged), this);
  // After GTK's own handlers, so the window's mapped flag is already up to date.
  g_signal_connect_after(window, "map", G_CALLBACK(mapped), this);
  g_signal_connect_after(window, "unmap", G_CALLBACK(unmapped), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(deleteRequested), this);
  g_object_weak_ref(G_OBJECT(window), windowGone, this);
}

WindowPresenceLink::~WindowPresenceLink() {
  if (_window == nullptr) return;
  g_signal_handlers_disconnect_by_data(_window, this);
  g_object_weak_unref(G_OBJECT(_window), windowGone, this);
}

void WindowPresenceLink::askFocus() {
  if (_window != nullptr) _presence.focusAnswer(gtk_window_is_active(_window));
}

// Focus events come from the X server after GTK has already unmapped a window that was hidden: a late
// focus-in must not show a hidden window, and a late focus-out is no blur of a window in front.
gboolean WindowPresenceLink::focusIn(GtkWidget* window, GdkEvent*, gpointer self) {
  if (gtk_widget_get_mapped(window)) static_cast<WindowPresenceLink*>(self)->_presence.focus();
  return FALSE;
}

gboolean WindowPresenceLink::focusOut(GtkWidget* window, GdkEvent*, gpointer self) {
  auto& presence = static_cast<WindowPresenceLink*>(self)->_presence;
  if (gtk_widget_get_mapped(window)) {
    presence.blur();
  } else {
    presence.blurred();
  }
  return FALSE;
}

gboolean WindowPresenceLink::stateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& presence = static_cast<WindowPresenceLink*>(self)->_presence;
  const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    if (iconified) {
      presence.minimize();
    } else {
      presence.restore();
    }
  } else if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 && !iconified) {
    presence.restore();
  }
  return FALSE;
}

void WindowPresenceLink::mapped(GtkWidget*, gpointer self) {
  static_cast<WindowPresenceLink*>(self)->_presence.windowEvent("show");
}

void WindowPresenceLink::unmapped(GtkWidget*, gpointer self) {
  static_cast<WindowPresenceLink*>(self)->_presence.windowEvent("hide");
}

gboolean WindowPresenceLink::deleteRequested(GtkWidget*, GdkEvent*, gpointer self) {
  auto& presence = static_cast<WindowPresenceLink*>(self)->_presence;
  if (!presence.onCloseRequest) return FALSE;
  presence.closeRequested();
  return TRUE;
}

void WindowPresenceLink::windowGone(gpointer self, GObject*) { static_cast<WindowPresenceLink*>(self)->_window = nullptr; }

}  // namespace plimo::desktop
