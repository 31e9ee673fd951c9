#pragma once

// MainWindow: the application library's side of the one main window, which the runner created and
// shows at the first frame unless started with "--hidden". It fits the window to the screen, centres
// it, holds it at its minimum size, keeps the unread count in its title and reports the window's
// events to the presence. Bring the window to the front through it; hiding and showing otherwise go
// through the runner's WindowControl, which the window events report here all the same.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "app/desktop/desktop_presence.h"
#include "app/desktop/window_measures.h"
#include "app/desktop/gtk/window_presence_link.h"

namespace plimo::desktop {

// The logical size of the first monitor of `window`'s display, none when there is no monitor.
std::optional<WindowSize> screenSize(GtkWindow* window);

class MainWindow {
 public:
  // Sets `window` up before it is first shown: the fitted size, centred, the minimum size and the plain
  // title. A hidden start marks the presence hidden. The window may go first (the application lives
  // on after it while quitting): from then on everything asked of it does nothing.
  MainWindow(GtkWindow* window, DesktopPresence& presence, bool startHidden);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The title for `count` unread messages.
  void showUnread(int64_t count);
  // Restores, shows and focuses the window, and marks the presence shown.
  void bringToFront();

  // The window, null once it was destroyed.
  GtkWindow* window() const { return _window; }
  WindowPresenceLink& link() { return _link; }

 private:
  static void _destroyed(GtkWidget* window, gpointer self);

  GtkWindow* _window;
  DesktopPresence& _presence;
  WindowPresenceLink _link;
};

}  // namespace plimo::desktop
