#pragma once

// WindowPresenceLink: reports one GTK window's events to a DesktopPresence (focus, blur, minimise,
// restore, show, hide, close), and holds the window open on a close request while the presence has
// someone to hand it to (the tray hides the window instead). Disconnects when destroyed; the window and
// the presence must outlive it or the window may go first.

#include <gtk/gtk.h>

#include "app/desktop/desktop_presence.h"

namespace plimo::desktop {

class WindowPresenceLink {
 public:
  WindowPresenceLink(GtkWindow* window, DesktopPresence& presence);
  ~WindowPresenceLink();
  WindowPresenceLink(const WindowPresenceLink&) = delete;
  WindowPresenceLink& operator=(const WindowPresenceLink&) = delete;

  // Asks the window whether it is focused now, for the first answer after the account is entered.
  void askFocus();

 private:
  static gboolean focusIn(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean focusOut(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean stateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void mapped(GtkWidget*, gpointer self);
  static void unmapped(GtkWidget*, gpointer self);
  static gboolean deleteRequested(GtkWidget*, GdkEvent*, gpointer self);
  static void windowGone(gpointer self, GObject*);

  GtkWindow* _window;
  DesktopPresence& _presence;
};

}  // namespace plimo::desktop
