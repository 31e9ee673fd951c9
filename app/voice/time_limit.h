#pragma once

// A step of the voice queue that must not wait longer than its time limit.

#include <exception>
#include <string>
#include <utility>

#include "app/api/send_retry.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::voice {

// The value of `work`, or TimeoutError(`what`) once `limit` has passed on `clock` first; the work is
// then cancelled (its request aborted), so nothing of it arrives later.
template <class T>
async::Task<T> withinLimit(async::Clock& clock, async::Task<T> work, async::Millis limit, std::string what) {
  async::Deferred<T> result;
  // Destroyed with this frame: a step still running when the limit passed goes with it.
  async::Task<void> watcher = [](async::Task<T> work, async::Deferred<T> result) -> async::Task<void> {
    try {
      result.resolve(co_await std::move(work));
    } catch (...) {
      result.reject(std::current_exception());
    }
  }(std::move(work), result);
  async::Timer timer(clock);
  timer.start(limit, [result, what]() mutable { result.reject(std::make_exception_ptr(TimeoutError(what))); });
  co_return co_await result.wait();
}

}  // namespace plimo::voice
