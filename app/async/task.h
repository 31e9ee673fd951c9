#pragma once

// Task<T>: the one coroutine type of the application.
//
// - Eager: calling a Task-returning coroutine runs its body at once, synchronously, up to its first
//   real suspension; the Task is handed back then (or when the body finished).
// - Move-only owner of the coroutine frame. `co_await task` gives the value or rethrows the exception;
//   awaiting a finished task is immediate. `co_await task` (lvalue) gives a reference into the task,
//   `co_await std::move(task)` / `co_await f()` gives the value itself.
// - Destroying a Task whose coroutine is suspended cancels it: the frame is destroyed at once, and the
//   awaitable it was suspended on detaches (cancels its GCancellable or timer), so a late completion
//   never touches freed memory. A coroutine that is awaiting that Task by reference is resumed later
//   with AbortedError.
// - Destroying a Task from inside its own running coroutine (a callback deep in the body drops the
//   object that owns the Task) is safe too: the coroutine runs on to its next suspension point and its
//   frame is destroyed there instead of suspending; it never resumes.
// - Resumption happens on the thread that awaits, on the thread-default main context that completes
//   the awaited operation; never on another thread. Awaitables resume through the microtask queue,
//   a finished Task resumes its awaiting coroutine directly.
//
// Only one coroutine may await a given Task; for many awaiters use Memo or Deferred.
//
// Beware of lambda coroutines: their captures live in the lambda object, not in the coroutine frame.
// Keep the lambda alive as long as its Task runs (never `spawn([&] () -> Task<void> {...}())`), or
// pass what the body needs as parameters (parameters are copied into the frame).
//
// The project builds with clang: g++ 12 destroys a temporary made inside a co_await expression twice
// (a braced argument, a conditional's value), and the top-level CMakeLists.txt refuses it.

#include "app/async/abort.h"
#include "app/async/microtask.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace plimo::async {

template <class T = void>
class [[nodiscard]] Task;

namespace detail {

struct TaskAwaiterBase;

// Logs an exception that left a detached task (spawn).
void logDetachedFailure(std::string_view area, std::exception_ptr error) noexcept;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  TaskAwaiterBase* awaiter = nullptr;  // the awaiter that registered `continuation`
  bool running = true;                 // between a (re)start and the next suspension
  bool suspending = false;             // inside an awaiter's await_suspend
  bool detached = false;               // spawned: destroys itself when done
  bool orphaned = false;               // its Task went away while the body was running
  std::string area;                    // log area of a detached task

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  std::exception_ptr error;

  template <class A>
  auto await_transform(A&& awaitable);
};

// Notified when the Task it awaits is destroyed before finishing.
struct TaskAwaiterBase {
  std::coroutine_handle<> parent;
  std::shared_ptr<bool> alive;  // for the deferred resumption after the awaited task went away
  bool registered = false;
  bool taskGone = false;

  ~TaskAwaiterBase() {
    if (alive) *alive = false;
  }
  void onTaskGone() {
    registered = false;
    taskGone = true;
    if (!alive) alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive;
    auto h = parent;
    queueMicrotask([weak, h] {
      if (auto a = weak.lock(); a && *a) h.resume();
    });
  }
};

template <class A>
decltype(auto) getAwaiter(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); }) {
    return std::forward<A>(a).operator co_await();
  } else {
    return std::forward<A>(a);
  }
}

// Wraps every awaiter of a Task body to know whether the body is running, so that destroying the
// Task from inside the body is handled (see above).
template <class Aw>
struct TrackedAwaiter {
  Aw inner;  // a value, or a reference to an awaiter living in the same full expression
  PromiseBase* promise;

  bool await_ready() { return inner.await_ready(); }

  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
    PromiseBase* p = promise;
    if (p->orphaned) {
      h.destroy();
      return std::noop_coroutine();
    }
    p->running = false;
    p->suspending = true;
    using R = decltype(inner.await_suspend(h));
    std::coroutine_handle<> next = std::noop_coroutine();
    try {
      if constexpr (std::is_void_v<R>) {
        inner.await_suspend(h);
      } else if constexpr (std::is_same_v<R, bool>) {
        if (!inner.await_suspend(h)) next = h;
      } else {
        next = inner.await_suspend(h);
      }
    } catch (...) {
      // The exception surfaces at the co_await: the body goes on running.
      p->suspending = false;
      p->running = true;
      throw;
    }
    p->suspending = false;
    if (p->orphaned) {
      // The owner went away while the awaiter was being set up: end here.
      if (next == static_cast<std::coroutine_handle<>>(h)) next = std::noop_coroutine();
      h.destroy();
      return next;
    }
    return next;
  }

  decltype(auto) await_resume() {
    promise->running = true;
    return inner.await_resume();
  }
};

template <class A>
auto PromiseBase::await_transform(A&& awaitable) {
  using Aw = decltype(getAwaiter(std::forward<A>(awaitable)));
  if constexpr (std::is_reference_v<Aw>) {
    // The awaiter object lives until the end of the full co_await expression, which spans the
    // suspension: keeping a reference to it is safe.
    auto&& ref = getAwaiter(std::forward<A>(awaitable));
    return TrackedAwaiter<std::remove_reference_t<Aw>&>{ref, this};
  } else {
    return TrackedAwaiter<Aw>{getAwaiter(std::forward<A>(awaitable)), this};
  }
}

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    PromiseBase& p = h.promise();
    p.running = false;
    if (p.detached) {
      if (p.error) logDetachedFailure(p.area, p.error);
      h.destroy();
      return std::noop_coroutine();
    }
    if (p.orphaned) {
      h.destroy();
      return std::noop_coroutine();
    }
    if (p.continuation) {
      auto next = std::exchange(p.continuation, {});
      if (p.awaiter) p.awaiter->registered = false;
      p.awaiter = nullptr;
      return next;
    }
    return std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

template <class T>
struct Promise : PromiseBase {
  std::variant<std::monostate, T> value;

  Task<T> get_return_object() noexcept;
  FinalAwaiter final_suspend() noexcept { return {}; }
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) {
    value.template emplace<1>(std::forward<U>(v));
  }
  T& result() {
    if (error) std::rethrow_exception(error);
    return std::get<1>(value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  FinalAwaiter final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void result() {
    if (error) std::rethrow_exception(error);
  }
};

template <class T, bool Move>
struct TaskAwaiter : TaskAwaiterBase {
  std::coroutine_handle<Promise<T>> child;

  explicit TaskAwaiter(std::coroutine_handle<Promise<T>> c) : child(c) {}
  TaskAwaiter(const TaskAwaiter&) = delete;
  TaskAwaiter& operator=(const TaskAwaiter&) = delete;
  ~TaskAwaiter() {
    if (registered && child) {
      child.promise().continuation = {};
      child.promise().awaiter = nullptr;
    }
  }

  bool await_ready() const noexcept { return !child || child.done(); }
  void await_suspend(std::coroutine_handle<> h) noexcept {
    parent = h;
    registered = true;
    child.promise().continuation = h;
    child.promise().awaiter = this;
  }
  decltype(auto) await_resume() {
    if (taskGone || !child) throw AbortedError("awaited task was cancelled");
    if constexpr (std::is_void_v<T>) {
      child.promise().result();
    } else if constexpr (Move) {
      return T(std::move(child.promise().result()));
    } else {
      return static_cast<T&>(child.promise().result());
    }
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  // An empty task (as from a moved-from one): not valid, awaiting it throws AbortedError.
  Task() = default;
  Task(Task&& other) noexcept : _h(std::exchange(other._h, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      _h = std::exchange(other._h, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(_h); }
  bool done() const { return _h && _h.done(); }
  // Finished by throwing.
  bool failed() const { return done() && _h.promise().error != nullptr; }

  // Cancels a suspended coroutine (see the file comment); frees a finished one.
  void reset() noexcept {
    Handle h = std::exchange(_h, {});
    if (!h) return;
    auto& p = h.promise();
    if (p.awaiter) {
      detail::TaskAwaiterBase* a = std::exchange(p.awaiter, nullptr);
      p.continuation = {};
      a->onTaskGone();
    }
    if (!h.done() && (p.running || p.suspending)) {
      p.orphaned = true;
      return;
    }
    h.destroy();
  }

  auto operator co_await() & noexcept { return detail::TaskAwaiter<T, false>(_h); }
  auto operator co_await() && noexcept { return detail::TaskAwaiter<T, true>(_h); }

  // For spawn(): gives up ownership of the frame.
  Handle release() noexcept { return std::exchange(_h, {}); }

 private:
  friend struct detail::Promise<T>;
  explicit Task(Handle h) : _h(h) {}

  Handle _h;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Lets `task` run to completion on its own; its frame frees itself at the end. An exception that
// escapes it is logged as "plimochat: <area>: <what>" and never rethrown. An empty task is ignored.
void spawn(Task<void> task, std::string_view area = "task");

// The same for a task with a value; the value is dropped.
template <class T>
void spawn(Task<T> task, std::string_view area = "task") {
  spawn([](Task<T> t) -> Task<void> { co_await std::move(t); }(std::move(task)), area);
}

}  // namespace plimo::async
