#pragma once

// A private GLib main context for one test, pushed as thread-default, and helpers that run it until a
// task is done: the way the application's main loop drives the store.

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/async/task.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {

class MainLoop {
 public:
  MainLoop() : _context(g_main_context_new()) { g_main_context_push_thread_default(_context); }
  ~MainLoop() {
    spinFor(20);
    g_main_context_pop_thread_default(_context);
    g_main_context_unref(_context);
  }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  GMainContext* context() const { return _context; }

  // Runs the context until `done` (true) or `limitMs` passed (false).
  bool runUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return testing::runUntil(done, std::chrono::milliseconds(limitMs), _context);
  }

  void spinFor(int ms) { testing::runFor(std::chrono::milliseconds(ms), _context); }

  // Runs until the task is done and answers its value (rethrows its failure).
  template <class T>
  T await(async::Task<T> task) {
    return runTask(std::move(task), _context);
  }

 private:
  GMainContext* _context;
};

}  // namespace plimo::testing
