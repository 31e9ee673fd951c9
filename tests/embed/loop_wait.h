#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace plimo::testing {

// Runs the default main context until `done` holds or `timeout` passes; true when it held.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

// Dispatches everything that is ready now, without waiting for more.
inline void drainPending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace plimo::testing
