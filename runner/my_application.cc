#include "runner/my_application.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "embed/method_channel.h"
#include "embed/view.h"
#include "runner/generated_plugin_registrant.h"
#include "runner/load_tables.h"
#include "runner/name_free.h"
#include "runner/network_back.h"
#include "runner/window_control.h"

using plimo::runner::WindowControl;

namespace {

constexpr const char* kApplicationId = "com.brastell.plimochat";
constexpr const char* kTitle = "PLIMO Chat";
constexpr const char* kNetworkChannel = "com.brastell.plimochat/network";
constexpr int kDefaultWidth = 1180;
constexpr int kDefaultHeight = 780;
// How long a restarted program waits for the one it replaces to let go of the application's name.
constexpr guint kRestartWaitMs = 15000;

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;
  char** entry_arguments;
  gboolean start_hidden;
  plimo::embed::MethodChannel* network_channel;
  PlimoNetworkBack* network_watcher;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

void first_frame_cb(MyApplication* self, PlimoEmbedView* view) {
  if (!self->start_hidden) gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  // The moment on the monotonic clock, for the start-up benchmark (G_MESSAGES_DEBUG=plimochat).
  g_log("plimochat", G_LOG_LEVEL_DEBUG, "first frame at %" G_GINT64_FORMAT " us", g_get_monotonic_time());
  // Everything the start needed is loaded and relocated by now; what the loader read for that goes
  // once the loop has nothing better to do.
  static bool released = false;
  if (released) return;
  released = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        const size_t bytes = plimo::runner::releaseLoadTimeTables();
        g_log("plimochat", G_LOG_LEVEL_DEBUG, "loader tables released: %zu KiB", bytes / 1024);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void network_method_cb(MyApplication* self, const plimo::embed::MethodCall& call, plimo::embed::MethodResult result) {
  if (call.method == "watch") {
    if (self->network_watcher != nullptr) plimo_network_back_watch(self->network_watcher);
    result.success();
  } else if (call.method == "unwatch") {
    if (self->network_watcher != nullptr) plimo_network_back_unwatch(self->network_watcher);
    result.success();
  } else {
    result.notImplemented();
  }
}

void network_back_cb(gboolean online, gpointer user_data) {
  auto* self = MY_APPLICATION(user_data);
  if (self->network_channel == nullptr) return;
  self->network_channel->invokeMethod(online ? "back" : "away");
}

bool use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) return false;
  }
#endif
  return true;
}

void stop_network(MyApplication* self) {
  if (self->network_watcher != nullptr) plimo_network_back_unwatch(self->network_watcher);
  if (self->network_channel != nullptr) self->network_channel->setMethodCallHandler(nullptr);
  g_clear_object(&self->network_watcher);
  delete self->network_channel;
  self->network_channel = nullptr;
}

void my_application_activate(GApplication* application) {
  auto* self = MY_APPLICATION(application);
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows != nullptr) {
    // A second launch: the window of the first shows, even one that started hidden or sits minimised.
    WindowControl* control = WindowControl::of(GTK_WIDGET(windows->data));
    if (control != nullptr) control->show();
    return;
  }

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  if (use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, kTitle);
  }
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  WindowControl::attach(window);

  plimo::embed::Project project;
  std::vector<std::string> arguments;
  for (char** argument = self->entry_arguments; argument != nullptr && *argument != nullptr; ++argument) {
    arguments.emplace_back(*argument);
  }
  project.setEntryArguments(std::move(arguments));

  PlimoEmbedView* view = plimo_embed_view_new(&project);
  GdkRGBA background;
  gdk_rgba_parse(&background, "#000000");
  plimo_embed_view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  fl_register_plugins(plimo_embed_view_get_registry(view));

  plimo::embed::Engine* engine = plimo_embed_view_get_engine(view);
  const auto& codec = plimo::embed::StandardMethodCodec::instance();
  self->network_watcher = plimo_network_back_new(network_back_cb, self);
  self->network_channel = new plimo::embed::MethodChannel(engine->platformMessenger(), kNetworkChannel, codec);
  self->network_channel->setMethodCallHandler(
      [self](const plimo::embed::MethodCall& call, plimo::embed::MethodResult result) {
        network_method_cb(self, call, std::move(result));
      });

  gtk_widget_grab_focus(GTK_WIDGET(view));
}

gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  auto* self = MY_APPLICATION(application);
  g_strfreev(self->entry_arguments);
  // Everything after the program name, untouched: the library sees exactly what was typed.
  self->entry_arguments = g_strdupv(**arguments != nullptr ? *arguments + 1 : *arguments);
  self->start_hidden = g_strv_contains(self->entry_arguments, "--hidden");

  // Restarted after an update: the launch is this program's own, never handed to the one that is
  // ending; a program started from here later is a launch like any other.
  if (g_strcmp0(g_getenv(plimo::runner::kRestartedVariable), "1") == 0) {
    g_unsetenv(plimo::runner::kRestartedVariable);
    g_log("plimochat", G_LOG_LEVEL_DEBUG, "restarted: waiting for the application's name");
    if (!plimo::runner::waitForNameFree(kApplicationId, kRestartWaitMs)) {
      g_log("plimochat", G_LOG_LEVEL_DEBUG, "restarted: the application's name is still taken");
    }
  }

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

void my_application_startup(GApplication* application) {
  // Nothing here draws with OpenGL, yet GDK probes it when it opens the display, which maps the GL
  // driver (with a software one: LLVM and an XML parser) before the first frame. GDK reads the switch
  // while it starts; it is taken back after, so programs started from here do not inherit it. A
  // GDK_GL the user set is left as it is.
  const bool glSwitched = g_getenv("GDK_GL") == nullptr && g_setenv("GDK_GL", "disable", FALSE);
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  if (glSwitched) g_unsetenv("GDK_GL");
}

void my_application_shutdown(GApplication* application) {
  stop_network(MY_APPLICATION(application));
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

void my_application_dispose(GObject* object) {
  auto* self = MY_APPLICATION(object);
  stop_network(self);
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

}  // namespace

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname(kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId, "flags",
                                     G_APPLICATION_DEFAULT_FLAGS, nullptr));
}
