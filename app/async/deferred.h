#pragma once

// Deferred<T>: a result settled later by someone else (a worker's reply, a socket event) that any
// number of coroutines may await. Settling it resumes every waiter in the order they started waiting,
// each through the microtask queue; a waiter whose Task is destroyed leaves the queue. Settling twice
// does nothing. T must be copyable: every waiter gets its own copy (or the same exception).
//
// Handles are shared: copies of a Deferred see the same result. Single-thread: settle it on the
// thread that awaits it (post to that main context first, e.g. with g_main_context_invoke).

#include "app/async/task.h"

#include <coroutine>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace plimo::async {

namespace detail {

struct Unit {};

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
class SharedResult : public std::enable_shared_from_this<SharedResult<T>> {
 public:
  using Value = ValueOf<T>;

  bool settled() const { return _state.index() != 0; }
  bool failed() const { return _state.index() == 2; }

  void resolve(Value v) {
    if (settled()) return;
    _state.template emplace<1>(std::move(v));
    _wake();
  }
  void reject(std::exception_ptr e) {
    if (settled()) return;
    _state.template emplace<2>(std::move(e));
    _wake();
  }

  Value get() const {
    if (_state.index() == 2) std::rethrow_exception(std::get<2>(_state));
    return std::get<1>(_state);
  }

  // One waiting coroutine. Lives in the awaiting frame; leaves the list when destroyed.
  struct Awaiter {
    std::shared_ptr<SharedResult> owner;
    typename std::list<Awaiter*>::iterator pos;
    std::coroutine_handle<> handle;
    bool queued = false;

    explicit Awaiter(std::shared_ptr<SharedResult> o) : owner(std::move(o)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (queued) owner->_waiters.erase(pos);
    }
    bool await_ready() const { return owner->settled(); }
    void await_suspend(std::coroutine_handle<> h) {
      handle = h;
      pos = owner->_waiters.insert(owner->_waiters.end(), this);
      queued = true;
    }
    Value await_resume() { return owner->get(); }
  };

 private:
  // The waiters resume after the settling call has returned, in the order they came; one that is
  // destroyed by an earlier one's continuation has left the list and is skipped.
  void _wake() {
    if (_waiters.empty()) return;
    queueMicrotask([self = this->shared_from_this()] {
      while (!self->_waiters.empty()) {
        Awaiter* a = self->_waiters.front();
        self->_waiters.pop_front();
        a->queued = false;
        a->handle.resume();
      }
    });
  }

  std::variant<std::monostate, Value, std::exception_ptr> _state;
  std::list<Awaiter*> _waiters;
};

}  // namespace detail

template <class T = void>
class Deferred {
 public:
  using Value = detail::ValueOf<T>;

  Deferred() : _r(std::make_shared<detail::SharedResult<T>>()) {}

  bool settled() const { return _r->settled(); }

  template <class U = T>
    requires(!std::is_void_v<U>)
  void resolve(U value) {
    _r->resolve(std::move(value));
  }
  template <class U = T>
    requires std::is_void_v<U>
  void resolve() {
    _r->resolve(detail::Unit{});
  }
  void reject(std::exception_ptr error) { _r->reject(std::move(error)); }

  // Waits for the result. The Task holds the shared state, so it may outlive this handle.
  Task<T> wait() const { return _wait(_r); }

 private:
  static Task<T> _wait(std::shared_ptr<detail::SharedResult<T>> r) {
    if constexpr (std::is_void_v<T>) {
      co_await typename detail::SharedResult<T>::Awaiter(r);
    } else {
      co_return co_await typename detail::SharedResult<T>::Awaiter(r);
    }
  }

  std::shared_ptr<detail::SharedResult<T>> _r;
};

}  // namespace plimo::async
