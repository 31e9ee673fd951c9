#pragma once

// Runs a function on a later turn of a GLib main context's loop, from any thread: always from an
// idle source, so never inside the caller and never on the caller's thread when that is another
// (g_main_context_invoke would run it at once on whichever thread holds the context free). Header
// only: the module and the core both use it.

#include <glib.h>

#include <functional>
#include <utility>

namespace plimo::calls::media {

inline void laterOnLoop(GMainContext* context, std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace plimo::calls::media
