#include "runner/name_free.h"

#include <gio/gio.h>

namespace plimo::runner {

namespace {

struct Wait {
  bool free = false;
  bool over = false;
};

}  // namespace

bool waitForNameFree(const char* name, guint limitMs) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return true;
  // A context of its own: nothing else of the program runs while it waits.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Wait wait;
  // Told "vanished" at once when nobody owns the name, else when its owner lets go of it.
  const guint watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, [](GDBusConnection*, const char*, const char*, gpointer) {},
      [](GDBusConnection*, const char*, gpointer data) { static_cast<Wait*>(data)->free = true; }, &wait, nullptr);
  GSource* limit = g_timeout_source_new(limitMs);
  g_source_set_callback(
      limit,
      [](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->over = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(limit, context);
  while (!wait.free && !wait.over) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  g_bus_unwatch_name(watch);
  // The watch's last callbacks are dispatched here before the context goes.
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return wait.free;
}

}  // namespace plimo::runner
