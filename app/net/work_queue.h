#pragma once

// What the local stores share: file work done away from the UI loop, and serial queues of steps.
//
// File access never blocks the loop: runOffLoop hands a blocking job to GIO's worker pool (the pool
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
//   Bytes bytes = co_await net::runOffLoop<Bytes>(std::move(job));

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::net {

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
async::Task<T> runVia(void (*post)(std::function<void()>, std::function<void()>), std::function<T()> work) {
  auto outcome = std::make_shared<JobOutcome<T>>();
  async::Deferred<void> finished;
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
async::Task<T> runOffLoop(std::function<T()> work) {
  return detail::runVia<T>(&detail::postToPool, std::move(work));
}

// Runs `work` on a thread started for it alone, which ends with the work.
template <class T>
async::Task<T> runOnOwnThread(std::function<T()> work) {
  return detail::runVia<T>(&detail::postToOwnThread, std::move(work));
}

// Steps that run one after the other in the order they were queued. A step runs (and finishes) even
// when the Task returned by push() is dropped, so a caller that gives up never stalls the steps
// behind it; a failed step does not stop the queue. Steps own what they use (copies or shared state),
// since they may outlive both the caller and the queue object.
class WorkQueue {
 public:
  WorkQueue();

  // Queues `step`; completes when it has ended, rethrowing its failure.
  async::Task<void> push(std::function<async::Task<void>()> step);
  // Completes when every step queued before this call has ended.
  async::Task<void> idle() const;
  // No step queued or running.
  bool quiet() const { return _tail.settled(); }

 private:
  static async::Task<void> _run(async::Deferred<void> previous, async::Deferred<void> mine,
                                async::Deferred<void> result, std::function<async::Task<void>()> step);

  async::Deferred<void> _tail;
};

}  // namespace plimo::net
