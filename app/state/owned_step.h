#pragma once

// A step that belongs to its owner's task group while the caller waits for it from outside: a view
// that hands a save on and waits for none of it may outlive the owner. The step ends with the owner
// (the group cancels it), and the caller's wait touches nothing of the owner: when the step is
// cancelled the wait ends with `fallback` (quietly, for a step without a value). A caller that stops
// waiting does not cancel the step.

#include <exception>
#include <type_traits>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo::app_state {

// Settles `result` with the outcome of `task`, its failure included.
template <class T>
async::Task<void> forwardInto(async::Task<T> task, async::Deferred<T> result) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.resolve();
    } else {
      T value = co_await std::move(task);
      result.resolve(std::move(value));
    }
  } catch (...) {
    result.reject(std::current_exception());
  }
}

namespace detail {

template <class T>
class SettledOnExit {
 public:
  using Value = async::detail::ValueOf<T>;
  SettledOnExit(async::Deferred<T> result, Value fallback) : _result(std::move(result)), _fallback(std::move(fallback)) {}
  SettledOnExit(const SettledOnExit&) = delete;
  SettledOnExit& operator=(const SettledOnExit&) = delete;
  ~SettledOnExit() {
    if (_result.settled()) return;
    if constexpr (std::is_void_v<T>) {
      _result.resolve();
    } else {
      _result.resolve(std::move(_fallback));
    }
  }

 private:
  async::Deferred<T> _result;
  Value _fallback;
};

template <class T>
async::Task<void> settleFrom(async::Task<T> work, async::Deferred<T> result, async::detail::ValueOf<T> fallback) {
  const SettledOnExit<T> settled(result, std::move(fallback));
  co_await forwardInto(std::move(work), result);
}

}  // namespace detail

template <class T>
async::Task<T> ownedStep(async::TaskGroup& steps, async::Task<T> work, async::detail::ValueOf<T> fallback = {}) {
  async::Deferred<T> result;
  steps.add(detail::settleFrom(std::move(work), result, std::move(fallback)));
  if constexpr (std::is_void_v<T>) {
    co_await result.wait();
  } else {
    co_return co_await result.wait();
  }
}

}  // namespace plimo::app_state
