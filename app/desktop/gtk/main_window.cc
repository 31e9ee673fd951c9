#include "app/desktop/gtk/main_window.h"

#include <string>

#include "runner/window_control.h"

namespace plimo::desktop {

std::optional<WindowSize> screenSize(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_monitor(display, 0) : nullptr;
  if (monitor == nullptr) return std::nullopt;
  // GDK gives monitors in application pixels: the device pixel ratio is already taken out.
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return WindowSize{area.width, area.height};
}

MainWindow::MainWindow(GtkWindow* window, DesktopPresence& presence, bool startHidden)
    : _window(window), _presence(presence), _link(window, presence) {
  g_signal_connect(window, "destroy", G_CALLBACK(_destroyed), this);
  // The icon the package installs in the icon theme, named by the application id; every window of
  // the process (dialogs, the picture viewer) takes it too.
  gtk_window_set_default_icon_name(kApplicationIcon);
  gtk_window_set_icon_name(window, kApplicationIcon);
  if (startHidden) _presence.hidden();
  _presence.watch();
  const WindowSize size = fitWindowSize(screenSize(window));
  gtk_window_set_default_size(window, size.width, size.height);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) gtk_window_resize(window, size.width, size.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // On the content, not as window hints: a window drawing its own title bar and shadow counts those in
  // its hints, and would shrink below the minimum by their size.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content != nullptr) {
    gtk_widget_set_size_request(content, kMinimumWindowSize.width, kMinimumWindowSize.height);
  } else {
    GdkGeometry limits{};
    limits.min_width = kMinimumWindowSize.width;
    limits.min_height = kMinimumWindowSize.height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  showUnread(0);
}

MainWindow::~MainWindow() {
  if (_window != nullptr) g_signal_handlers_disconnect_by_data(_window, this);
}

void MainWindow::_destroyed(GtkWidget*, gpointer self) {
  auto* main = static_cast<MainWindow*>(self);
  g_signal_handlers_disconnect_by_data(main->_window, main);
  main->_window = nullptr;
}

void MainWindow::showUnread(int64_t count) {
  if (_window == nullptr) return;
  const std::string title = unreadTitle(count);
  // Also the header bar's, where the window draws its own title bar: GTK leaves a custom title bar's
  // text alone.
  gtk_window_set_title(_window, title.c_str());
  GtkWidget* bar = gtk_window_get_titlebar(_window);
  if (bar != nullptr && GTK_IS_HEADER_BAR(bar)) gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
}

void MainWindow::bringToFront() {
  if (_window == nullptr) return;
  if (runner::WindowControl* control = runner::WindowControl::of(GTK_WIDGET(_window))) {
    control->show();
  } else {
    runner::WindowControl(_window).show();
  }
  _presence.shown();
}

}  // namespace plimo::desktop
