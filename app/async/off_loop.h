#pragma once

// Work done away from the UI loop: file access never blocks the loop, and neither does long CPU work.
// runOffLoop hands a blocking job to GIO's worker pool (the pool
// that GIO's own asynchronous file calls use) and resumes the awaiting coroutine on the main context
// that was the thread-default one at the call. runOnOwnThread does the same on a short-lived thread of
// its own, for long CPU work (the chat cache's encoding) that must not hold a pool thread.
//
// A job must not touch loop-side state: it gets copies or shared immutable data, and hands its result
// back by value. Dropping the awaiting Task does not stop a job that has started; its result is then
// discarded on the loop.
//
// g++ 12 destroys a capturing lambda, or the temporary of a conditional, twice when it is made inside
// a co_await expression. Build the job in a statement of its own and hand it over by name:
//   std::function<Bytes()> job = [path] { return readAll(path); };
//   Bytes bytes = co_await async::runOffLoop<Bytes>(std::move(job));

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::async {

namespace detail {

// Runs `job` on a worker, then `done` on the caller's thread-default main context.
void postToPool(std::function<void()> job, std::function<void()> done);
void postToOwnThread(std::function<void()> job, std::function<void()> done);

template <class T>
struct JobOutcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
};

template <class T>
Task<T> runVia(void (*post)(std::function<void()>, std::function<void()>), std::function<T()> work) {
  auto outcome = std::make_shared<JobOutcome<T>>();
  Deferred<void> finished;
  post(
      [outcome, work = std::move(work)] {
        try {
          if constexpr (std::is_void_v<T>) {
            work();
            outcome->value.emplace(true);
          } else {
            outcome->value.emplace(work());
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
      },
      [finished]() mutable { finished.resolve(); });
  co_await finished.wait();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Runs `work` on GIO's worker pool; gives its value or rethrows its exception on the loop.
template <class T>
Task<T> runOffLoop(std::function<T()> work) {
  return detail::runVia<T>(&detail::postToPool, std::move(work));
}

// Runs `work` on a thread started for it alone, which ends with the work.
template <class T>
Task<T> runOnOwnThread(std::function<T()> work) {
  return detail::runVia<T>(&detail::postToOwnThread, std::move(work));
}

}  // namespace plimo::async
