#pragma once

// One-shot abort switches. An `AbortTrigger` is the switch; an `AbortSignal` is a read-only view of it
// handed to the steps it may stop. Both are cheap handles on one shared state (copies see the same
// switch). Everything here is for the thread that owns the main context; nothing is thread-safe.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimo::async {

// The step was aborted: its abort signal fired or the operation was cancelled under it.
class AbortedError : public std::runtime_error {
 public:
  AbortedError() : std::runtime_error("aborted") {}
  explicit AbortedError(const std::string& what) : std::runtime_error(what) {}
};

namespace detail {
struct AbortState;
}

// Keeps one abort callback connected; disconnects it when destroyed or reset. Never runs the
// callback itself after reset(), even when the abort is in progress.
class [[nodiscard]] AbortSubscription {
 public:
  AbortSubscription() = default;
  ~AbortSubscription() { reset(); }
  AbortSubscription(const AbortSubscription&) = delete;
  AbortSubscription& operator=(const AbortSubscription&) = delete;
  AbortSubscription(AbortSubscription&& other) noexcept;
  AbortSubscription& operator=(AbortSubscription&& other) noexcept;

  void reset();
  bool active() const;

 private:
  friend class AbortSignal;
  AbortSubscription(std::weak_ptr<detail::AbortState> state, uint64_t id)
      : _state(std::move(state)), _id(id) {}

  std::weak_ptr<detail::AbortState> _state;
  uint64_t _id = 0;
};

class AbortSignal {
 public:
  // A signal that never aborts.
  AbortSignal() = default;

  bool aborted() const;
  // False for the never-aborting signal.
  bool canAbort() const { return _state != nullptr; }
  // Throws AbortedError when aborted.
  void throwIfAborted() const;

  // A GCancellable that is cancelled when the signal aborts, for GIO calls made directly; owned by the
  // signal's state (valid while any handle lives). nullptr for the never-aborting signal.
  GCancellable* cancellable() const;

  // Calls `fn` once when the signal aborts, synchronously inside abort(), in connection order. When
  // the signal has already aborted, `fn` runs at once, inside this call. The callback must not throw
  // (an exception is logged and dropped). Nothing happens for the never-aborting signal.
  AbortSubscription connect(std::function<void()> fn) const;

  // A signal that aborts as soon as any of `signals` aborts (at once when one already has).
  static AbortSignal any(std::vector<AbortSignal> signals);

  friend bool operator==(const AbortSignal& a, const AbortSignal& b) { return a._state == b._state; }

 private:
  friend class AbortTrigger;
  explicit AbortSignal(std::shared_ptr<detail::AbortState> state) : _state(std::move(state)) {}

  std::shared_ptr<detail::AbortState> _state;
};

// A one-shot switch: the first abort() fires it, later calls do nothing. Copies share the switch.
class AbortTrigger {
 public:
  AbortTrigger();

  // Marks the switch aborted, cancels its GCancellable and runs the connected callbacks. Coroutines
  // waiting on it are resumed later (through the microtask queue), never inside this call.
  void abort();
  bool aborted() const;
  AbortSignal signal() const { return AbortSignal(_state); }

  // Identity of the switch (for sets of running requests).
  friend bool operator==(const AbortTrigger& a, const AbortTrigger& b) { return a._state == b._state; }
  const void* id() const { return _state.get(); }

 private:
  std::shared_ptr<detail::AbortState> _state;
};

}  // namespace plimo::async
