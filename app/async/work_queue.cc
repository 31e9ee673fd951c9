/*
 * Runs steps in order by chaining completions: each push takes the current `_tail` as the one to
 * wait for and puts its own in its place. A step has two results, `mine` to release the next step
 * and `result` to carry its outcome to the caller.
 */
#include "app/async/work_queue.h"

#include <exception>
#include <utility>

#include "app/kit/log.h"

namespace plimo::async {

// An empty queue looks like one whose last step has ended, so the first step need not wait.
WorkQueue::WorkQueue() { _tail.resolve(); }

Task<void> WorkQueue::push(std::function<Task<void>()> step) {
  Deferred<void> previous = _tail;
  Deferred<void> mine;
  Deferred<void> result;
  _tail = mine;
  spawn(_run(previous, mine, result, std::move(step)), "work queue");
  co_await result.wait();
}

Task<void> WorkQueue::pushSettled(std::function<Task<void>()> step, std::string area) {
  try {
    co_await push(std::move(step));
  } catch (const std::exception& e) {
    if (!area.empty()) logError(area, e);
  } catch (...) {
    if (!area.empty()) logLine(area, "unknown error");
  }
}

Task<void> WorkQueue::idle() const {
  Deferred<void> tail = _tail;
  co_await tail.wait();
}

Task<void> WorkQueue::_run(Deferred<void> previous, Deferred<void> mine, Deferred<void> result,
                           std::function<Task<void>()> step) {
  co_await previous.wait();  // never fails: every step resolves its own completion
  try {
    co_await step();
    result.resolve();
  } catch (...) {
    result.reject(std::current_exception());
  }
  mine.resolve();
}

}  // namespace plimo::async
