#pragma once

// Racing a step against a time limit and a cancel switch: what the state and its services use so that
// a slow server or device store never holds up a start or a sign-in.
//
// No GTK here. Main thread only.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/state/owned_step.h"

namespace plimo::app_state {

template <class T>
async::Task<void> failAfter(async::Clock& clock, async::Millis limit, async::Deferred<T> result, std::exception_ptr failure) {
  co_await async::sleepFor(clock, limit);
  result.reject(std::move(failure));
}

// `task`'s value, or `onLimit` thrown once `limit` passed on `clock`, or `onCancel` thrown once
// `cancel` fires. Whichever comes first wins; the others are cancelled with this task.
template <class T>
async::Task<T> within(async::Clock& clock, async::Millis limit, async::Task<T> task, std::exception_ptr onLimit,
                      async::AbortSignal cancel = {}, std::exception_ptr onCancel = nullptr) {
  async::Deferred<T> result;
  async::TaskGroup racers("state");
  racers.add(forwardInto(std::move(task), result));
  if (!result.settled()) racers.add(failAfter(clock, limit, result, onLimit));
  async::AbortSubscription cancelled;
  if (onCancel && !result.settled()) {
    cancelled = cancel.connect([result, onCancel]() mutable { result.reject(onCancel); });
  }
  if constexpr (std::is_void_v<T>) {
    co_await result.wait();
  } else {
    co_return co_await result.wait();
  }
}

// `task`'s value, or none when it fails or takes longer than `limit` (the device store's reads and
// writes must never hold up a start or a sign-in).
template <class T>
async::Task<std::optional<T>> bounded(async::Clock& clock, async::Millis limit, async::Task<T> task) {
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    T value = co_await within(clock, limit, std::move(task), late);
    co_return value;
  } catch (...) {
    co_return std::nullopt;
  }
}

// The same for a step without a value: whether it ended in time.
inline async::Task<bool> boundedStep(async::Clock& clock, async::Millis limit, async::Task<void> task) {
  std::exception_ptr late = std::make_exception_ptr(async::AbortedError("time limit"));
  try {
    co_await within(clock, limit, std::move(task), late);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

}  // namespace plimo::app_state
