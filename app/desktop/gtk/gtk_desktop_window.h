#pragma once

// GtkDesktopWindow: the main window as the tray drives it. Showing, hiding and the window state go to
// the GTK window; the marks go to the presence the main window reports to. A close request reaches
// `onClose` only while the tray holds the window open (`preventClose(true)`); otherwise the window
// manager closes it as usual.

#include <gtk/gtk.h>

#include <functional>

#include "app/desktop/desktop_presence.h"
#include "app/desktop/desktop_window.h"
#include "app/desktop/gtk/main_window.h"

namespace plimo::desktop {

class GtkDesktopWindow : public DesktopWindow {
 public:
  // `window` and `presence` must outlive this.
  GtkDesktopWindow(MainWindow& window, DesktopPresence& presence) : _main(window), _presence(presence) {}
  ~GtkDesktopWindow() override;

  void show() override;
  void hide() override;
  void minimise() override;
  void restore() override;
  void focus() override;
  bool isVisible() const override;
  bool isMinimised() const override;
  bool isFocused() const override;
  bool wasInFrontJustNow() const override { return _presence.wasInFrontJustNow(); }
  void destroy() override;
  void preventClose(bool prevent) override;

  void markHidden() override { _presence.hidden(); }
  void markBlurred() override { _presence.blurred(); }
  void markShown() override { _presence.shown(); }

  // What a close request does while the window is held open.
  std::function<void()> onClose;

 private:
  GtkWindow* _window() const { return _main.window(); }

  MainWindow& _main;
  DesktopPresence& _presence;
};

}  // namespace plimo::desktop
