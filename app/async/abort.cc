/*
 * Keeps the shared state behind one-shot abort switches and the handles on it. Firing a state sets
 * its flag, cancels its GCancellable if one was ever asked for, then drains the connected
 * callbacks. Subscriptions hold only a weak pointer and an id, so they may outlive the state. A
 * combined signal is a state of its own, linked to its sources by subscriptions.
 */
#include "app/async/abort.h"

#include "app/async/gobject_ptr.h"
#include "app/kit/log.h"

#include <exception>
#include <map>
#include <utility>

namespace plimo::async {

namespace detail {

struct AbortState : std::enable_shared_from_this<AbortState> {
  bool aborted = false;
  GObjectPtr<GCancellable> cancellable;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  std::vector<AbortSubscription> links;  // of a combined signal, to its sources

  void fire() {
    if (aborted) return;
    aborted = true;
    auto keep = shared_from_this();  // a callback may drop the last handle
    links.clear();
    // The flag is already set here, so a cancellation handler that asks aborted() sees true.
    if (cancellable) g_cancellable_cancel(cancellable.get());
    // One-shot: each callback leaves the map before it runs, in connection order.
    while (!callbacks.empty()) {
      // The first entry is looked up afresh on each pass, because a callback may reset other
      // subscriptions and so erase their entries.
      auto it = callbacks.begin();
      std::function<void()> fn = std::move(it->second);
      callbacks.erase(it);
      runGuarded(fn);
    }
  }

  static void runGuarded(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      logLine("abort", e.what());
    } catch (...) {
      logLine("abort", "unknown error");
    }
  }
};

}  // namespace detail

AbortSubscription::AbortSubscription(AbortSubscription&& other) noexcept
    : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}

AbortSubscription& AbortSubscription::operator=(AbortSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    _state = std::move(other._state);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void AbortSubscription::reset() {
  if (auto state = _state.lock(); state && _id) state->callbacks.erase(_id);
  _state.reset();
  _id = 0;
}

bool AbortSubscription::active() const {
  auto state = _state.lock();
  return state && _id && state->callbacks.count(_id) > 0;
}

bool AbortSignal::aborted() const { return _state && _state->aborted; }

void AbortSignal::throwIfAborted() const {
  if (aborted()) throw AbortedError();
}

GCancellable* AbortSignal::cancellable() const {
  if (!_state) return nullptr;
  if (!_state->cancellable) {
    _state->cancellable = adoptGObject(g_cancellable_new());
    // A cancellable first asked for after the abort starts out cancelled, since fire() had none to
    // cancel.
    if (_state->aborted) g_cancellable_cancel(_state->cancellable.get());
  }
  return _state->cancellable.get();
}

AbortSubscription AbortSignal::connect(std::function<void()> fn) const {
  if (!_state || !fn) return {};
  if (_state->aborted) {
    detail::AbortState::runGuarded(fn);
    return {};
  }
  // Ids count up from 1: 0 is left to mean unconnected, and the map's key order is the connection
  // order.
  uint64_t id = _state->nextId++;
  _state->callbacks.emplace(id, std::move(fn));
  return AbortSubscription(_state, id);
}

AbortSignal AbortSignal::any(std::vector<AbortSignal> signals) {
  auto state = std::make_shared<detail::AbortState>();
  for (const AbortSignal& s : signals) {
    if (s.aborted()) {
      state->aborted = true;
      state->links.clear();
      break;
    }
    // Captured weakly, so a source's callback does not keep the combined state alive; when that
    // state goes, its links disconnect from the sources.
    std::weak_ptr<detail::AbortState> weak = state;
    state->links.push_back(s.connect([weak] {
      if (auto target = weak.lock()) target->fire();
    }));
  }
  return AbortSignal(std::move(state));
}

AbortTrigger::AbortTrigger() : _state(std::make_shared<detail::AbortState>()) {}

void AbortTrigger::abort() { _state->fire(); }

bool AbortTrigger::aborted() const { return _state->aborted; }

}  // namespace plimo::async
