#pragma once

// Memo<T>: work that must not run twice at the same time (boot, a ticket fetch, a catch-up) kept as
// one pending result.
//
// get(run) starts `run` when no run is pending; every caller that comes while it is pending awaits
// that same run and gets the same value (a copy) or the same exception. Once it settles the next get()
// starts a new run. reset() forgets the pending run: the next get() starts a new one while the old one
// goes on for the callers already awaiting it (it is cancelled when the last of them goes away).
// Destroying the Memo cancels every run that has not settled; their awaiters get AbortedError.
//
// Waiters resume through the microtask queue, in the order they called get().

#include "app/async/deferred.h"
#include "app/async/task.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace plimo::async {

template <class T = void>
class Memo {
 public:
  Memo() = default;
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;
  ~Memo() {
    for (auto& weak : _unsettled) {
      if (auto run = weak.lock()) {
        run->driver.reset();
        run->result->reject(std::make_exception_ptr(AbortedError("memoised run cancelled")));
      }
    }
  }

  // `run` is called at most once per settled result. It is kept until its run settles, so a lambda
  // coroutine may use its captures for the whole run.
  Task<T> get(std::function<Task<T>()> run) {
    // A run that never suspends has settled (and left _current) before _start returns.
    std::shared_ptr<Run> target = _current ? _current : _start(std::move(run));
    return _await(std::move(target));
  }

  bool pending() const { return _current != nullptr; }
  void reset() { _current.reset(); }

 private:
  struct Run {
    std::shared_ptr<detail::SharedResult<T>> result = std::make_shared<detail::SharedResult<T>>();
    std::function<Task<T>()> fn;  // holds a lambda coroutine's captures while it runs
    Task<void> driver;            // declared last: destroyed (cancelling the run) before `fn`
  };

  std::shared_ptr<Run> _start(std::function<Task<T>()> run) {
    std::erase_if(_unsettled, [](const std::weak_ptr<Run>& w) { return w.expired(); });
    auto fresh = std::make_shared<Run>();
    _current = fresh;
    _unsettled.push_back(fresh);
    fresh->fn = std::move(run);
    Task<T> inner;
    try {
      inner = fresh->fn();
    } catch (...) {
      _settleFailed(fresh.get(), std::current_exception());
      return fresh;
    }
    // The driver may finish synchronously (a run that never suspends); it settles `fresh` itself.
    Task<void> driver = _drive(this, fresh->result, std::move(inner));
    fresh->driver = std::move(driver);
    return fresh;
  }

  static Task<void> _drive(Memo* self, std::shared_ptr<detail::SharedResult<T>> result, Task<T> inner) {
    // `self` is only touched synchronously before a settle: the Memo cancels this driver when it
    // goes away, so after the co_await the Memo is alive.
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        self->_forget(result.get());
        result->resolve(detail::Unit{});
      } else {
        auto value = co_await std::move(inner);
        self->_forget(result.get());
        result->resolve(std::move(value));
      }
    } catch (...) {
      self->_forget(result.get());
      result->reject(std::current_exception());
    }
  }

  void _settleFailed(Run* run, std::exception_ptr error) {
    _forget(run->result.get());
    run->result->reject(std::move(error));
  }

  void _forget(detail::SharedResult<T>* result) {
    if (_current && _current->result.get() == result) _current.reset();
  }

  static Task<T> _await(std::shared_ptr<Run> run) {
    // Holding `run` keeps a forgotten run going while somebody waits for it.
    if constexpr (std::is_void_v<T>) {
      co_await typename detail::SharedResult<T>::Awaiter(run->result);
    } else {
      co_return co_await typename detail::SharedResult<T>::Awaiter(run->result);
    }
  }

  std::shared_ptr<Run> _current;
  std::vector<std::weak_ptr<Run>> _unsettled;
};

}  // namespace plimo::async
