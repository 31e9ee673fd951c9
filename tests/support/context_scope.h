#pragma once

// A private GLib main context, pushed as the thread-default one for a test's lifetime. Teardown lets
// cancelled operations deliver their late completions so that nothing is left behind for the
// sanitizer.

#include <glib.h>

#include <functional>

#include "app/async/microtask.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {

class ContextScope {
 public:
  ContextScope() : _context(g_main_context_new()) { g_main_context_push_thread_default(_context); }
  ~ContextScope() {
    settle();
    g_main_context_pop_thread_default(_context);
    g_main_context_unref(_context);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  GMainContext* context() const { return _context; }

  // Runs whatever is ready until nothing happened for `quietMs` of real time (late I/O completions,
  // worker results).
  void settle(int quietMs = 10) {
    gint64 quietUntil = g_get_monotonic_time() + gint64(quietMs) * 1000;
    while (g_get_monotonic_time() < quietUntil) {
      async::drainMicrotasks();
      if (g_main_context_iteration(_context, FALSE)) {
        quietUntil = g_get_monotonic_time() + gint64(quietMs) * 1000;
      } else {
        g_usleep(500);
      }
    }
    async::drainMicrotasks();
  }

  // Runs the loop until `done` holds or `limitMs` of real time passed; false on time-out.
  bool spinUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return runUntil(done, std::chrono::milliseconds(limitMs), _context);
  }

 private:
  GMainContext* _context;
};

}  // namespace plimo::testing
