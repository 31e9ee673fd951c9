#pragma once

// Running a GLib main context from a test until something has happened. Each wait has a limit in
// real time, so a fault shows as a failed check instead of a hung test.

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/async/task.h"

namespace plimo::testing {

// Runs `context` (null: the global default one, where GTK works) until `done` holds or `limit`
// passed; false on time-out. Queued microtasks run before each look at `done`, and the loop wakes
// at least every 10 ms, so a `done` that polls something outside the loop is seen soon.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
               GMainContext* context = nullptr);

// Runs `context` for `time`, dispatching whatever comes.
void runFor(std::chrono::milliseconds time, GMainContext* context = nullptr);

// Dispatches everything that is ready now, without waiting for more.
void drainPending(GMainContext* context = nullptr);

namespace loop_detail {

template <class T>
struct Outcome {
  std::optional<T> value;
};
template <>
struct Outcome<void> {};

template <class T>
async::Task<void> drive(async::Task<T> task, Outcome<T>& outcome, std::exception_ptr& error, bool& finished) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  finished = true;
}

}  // namespace loop_detail

// Runs `context` until `task` has finished and gives its value, or rethrows its failure; throws
// std::runtime_error when it has not finished within `limit`.
template <class T>
T runTask(async::Task<T> task, GMainContext* context = nullptr,
          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  loop_detail::Outcome<T> outcome;
  std::exception_ptr error;
  bool finished = false;
  // Started at once; kept until the end so that a time-out drops the task here, not in the loop.
  async::Task<void> driver = loop_detail::drive(std::move(task), outcome, error, finished);
  if (!runUntil([&] { return finished; }, limit, context)) throw std::runtime_error("task did not finish in time");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace plimo::testing
