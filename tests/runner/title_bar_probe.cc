// Starts the runner's application object in a fresh process (GDK reads the window manager once per
// display connection), waits for the window to be shown at the first frame and prints what its
// title bar is, one "key=value" line each, for runner_title_bar_test:
//   wm            the window manager's name as GDK sees it
//   shown         1 when the window was shown at the first frame
//   title         the window's own title (absent when unset)
//   titlebar      the type of the custom title bar widget, or "none"
//   header-*      visible, title (absent when unset), close-button: the header bar, when there is one
//   decorations   the decorations asked of the window manager: "unset", or the GdkWMDecoration bits

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

#include "embed/view.h"
#include "runner/my_application.h"
#include "tests/support/loop_until.h"

namespace {

void print(const char* key, const char* value) {
  if (value != nullptr) std::printf("%s=%s\n", key, value);
}

void print(const char* key, bool value) { std::printf("%s=%d\n", key, value ? 1 : 0); }

}  // namespace

int main() {
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_unsetenv("GTK_CSD");

  MyApplication* app = my_application_new();
  if (!g_application_register(G_APPLICATION(app), nullptr, nullptr)) {
    std::fprintf(stderr, "title_bar_probe: cannot register the application\n");
    return 1;
  }
  g_application_activate(G_APPLICATION(app));
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  if (windows == nullptr) {
    std::fprintf(stderr, "title_bar_probe: activation made no window\n");
    return 1;
  }
  GtkWindow* window = GTK_WINDOW(windows->data);
  auto* view = PLIMO_EMBED_VIEW(gtk_bin_get_child(GTK_BIN(window)));

  plimo::testing::runUntil(
      [&] {
        return view != nullptr && plimo_embed_view_get_first_frame_done(view) &&
               gtk_widget_get_visible(GTK_WIDGET(window));
      },
      std::chrono::seconds(20));

  GdkScreen* screen = gtk_window_get_screen(window);
  print("wm", GDK_IS_X11_SCREEN(screen) ? gdk_x11_screen_get_window_manager_name(screen) : "(not X11)");
  print("shown", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE);
  print("title", gtk_window_get_title(window));

  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  print("titlebar", titlebar != nullptr ? G_OBJECT_TYPE_NAME(titlebar) : "none");
  if (titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar)) {
    GtkHeaderBar* header = GTK_HEADER_BAR(titlebar);
    print("header-visible", gtk_widget_get_visible(titlebar) != FALSE);
    print("header-title", gtk_header_bar_get_title(header));
    print("header-close-button", gtk_header_bar_get_show_close_button(header) != FALSE);
  }

  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkWMDecoration decorations = GdkWMDecoration(0);
  if (surface != nullptr && gdk_window_get_decorations(surface, &decorations)) {
    std::printf("decorations=%d\n", int(decorations));
  } else {
    print("decorations", "unset");
  }
  std::fflush(stdout);

  gtk_widget_destroy(GTK_WIDGET(window));
  plimo::testing::drainPending();
  g_object_unref(app);
  return 0;
}
