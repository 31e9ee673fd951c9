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
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    async::Task<void> runner = collect(std::move(task), value, error, done);
    EXPECT_TRUE(runUntil([&] { return done; })) << "task did not finish";
    if (error) std::rethrow_exception(error);
    return std::move(value.value());
  }

  void await(async::Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    async::Task<void> runner = collectVoid(std::move(task), error, done);
    EXPECT_TRUE(runUntil([&] { return done; })) << "task did not finish";
    if (error) std::rethrow_exception(error);
  }

 private:
  template <class T>
  static async::Task<void> collect(async::Task<T> task, std::optional<T>& value, std::exception_ptr& error,
                                   bool& done) {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  }
  static async::Task<void> collectVoid(async::Task<void> task, std::exception_ptr& error, bool& done) {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  }

  GMainContext* _context;
};

}  // namespace plimo::testing
