// The yardstick of the start-up benchmark: the least a GTK 3 application does to show a window of
// the client's size. It reports its first frame on the same debug line as the runner (on standard
// error, G_MESSAGES_DEBUG=plimochat), so one reader times both.
#include <gtk/gtk.h>

namespace {

constexpr int kDefaultWidth = 1180;
constexpr int kDefaultHeight = 780;

gboolean after_draw_cb(GtkWidget* window, cairo_t*, gpointer) {
  g_log("plimochat", G_LOG_LEVEL_DEBUG, "first frame at %" G_GINT64_FORMAT " us", g_get_monotonic_time());
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(after_draw_cb), nullptr);
  return FALSE;
}

void activate_cb(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  g_signal_connect_after(window, "draw", G_CALLBACK(after_draw_cb), nullptr);
  gtk_widget_show(window);
}

}  // namespace

int main(int argc, char** argv) {
  g_log_writer_default_set_use_stderr(TRUE);
  // The runner starts GTK without OpenGL; so does its yardstick, so the two are compared like for like.
  g_setenv("GDK_GL", "disable", FALSE);
  GtkApplication* application = gtk_application_new("com.brastell.plimochat.BareWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(activate_cb), nullptr);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
