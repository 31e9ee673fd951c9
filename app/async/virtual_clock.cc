/*
 * Keeps a time that moves only when told to: firing a timer brings `_now` up to its due time.
 * drain() alternates microtasks, the main context and due timers until a round finds nothing to
 * do. advance() and runUntil() build on it; runUntil() also waits in real time before it jumps to
 * the next timer.
 */
#include "app/async/virtual_clock.h"

#include "app/async/microtask.h"
#include "app/kit/log.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace plimo::async {
namespace {

// Bounds that turn a callback which keeps rescheduling itself without end into a test failure
// instead of a hang.
constexpr int kMaxDrainRounds = 1'000'000;
constexpr int kMaxIterationsPerRound = 100'000;

void fireGuarded(const std::function<void()>& fire) {
  try {
    fire();
  } catch (const std::exception& e) {
    logLine("timer", e.what());
  } catch (...) {
    logLine("timer", "unknown error");
  }
}

}  // namespace

VirtualClock::VirtualClock(int64_t startMonotonicMs, int64_t startWallMs)
    : _context(MainContextPtr::adopt(g_main_context_ref_thread_default())),
      _now(startMonotonicMs),
      _monoStart(startMonotonicMs),
      _wallStart(startWallMs) {}

VirtualClock::~VirtualClock() = default;

uint64_t VirtualClock::schedule(Millis delay, std::function<void()> fire) {
  uint64_t id = ++_seq;
  // A negative delay counts as zero: at `_now` 500, a delay of -20 is due at 500.
  Key key{_now + std::max<int64_t>(delay.count(), 0), id};
  _timers.emplace(key, std::make_pair(id, std::move(fire)));
  _byId.emplace(id, key);
  return id;
}

void VirtualClock::cancel(uint64_t id) {
  auto it = _byId.find(id);
  if (it == _byId.end()) return;
  _timers.erase(it->second);
  _byId.erase(it);
}

int64_t VirtualClock::nextTimerInMs() const {
  if (_timers.empty()) return -1;
  return _timers.begin()->first.due - _now;
}

bool VirtualClock::_fireNextDue(int64_t limit) {
  if (_timers.empty()) return false;
  auto it = _timers.begin();
  if (it->first.due > limit) return false;
  _now = std::max(_now, it->first.due);
  // Take the callback out and drop both entries before calling it, since it may schedule timers or
  // cancel its own id.
  auto fire = std::move(it->second.second);
  _byId.erase(it->second.first);
  _timers.erase(it);
  fireGuarded(fire);
  return true;
}

bool VirtualClock::_iterateContext() {
  bool any = false;
  for (int i = 0; i < kMaxIterationsPerRound; ++i) {
    if (!g_main_context_iteration(_context.get(), FALSE)) return any;
    any = true;
  }
  throw std::runtime_error("VirtualClock: the main context never goes quiet");
}

void VirtualClock::drain() {
  for (int round = 0; round < kMaxDrainRounds; ++round) {
    bool did = pendingMicrotasks() > 0;
    drainMicrotasks();
    did |= _iterateContext();
    // One timer a round, so that what it wakes runs before the next timer.
    did |= _fireNextDue(_now);
    if (!did) return;
  }
  throw std::runtime_error("VirtualClock: timers due now keep scheduling timers due now");
}

void VirtualClock::advance(Millis d) {
  // From `_now` 100 with `d` at 50, timers due at 120 and 150 each fire with `_now` at their own
  // due time, and the clock ends at 150.
  int64_t target = _now + std::max<int64_t>(d.count(), 0);
  drain();
  while (_fireNextDue(target)) drain();
  _now = target;
  drain();
}

bool VirtualClock::_waitReal(Millis quiet) {
  bool timedOut = false;
  GSource* timeout = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(quiet.count(), 1)));
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timeout, _context.get());
  g_main_context_iteration(_context.get(), TRUE);
  bool woke = !timedOut;
  g_source_destroy(timeout);
  g_source_unref(timeout);
  // Other sources may have become ready along with the timeout, so a pass that doesn't block looks
  // for them before the wait counts as quiet.
  if (!woke) woke = _iterateContext();
  return woke;
}

bool VirtualClock::runUntil(const std::function<bool()>& done, Millis maxVirtual, Millis realLimit,
                            Millis quietReal) {
  int64_t limit = _now + std::max<int64_t>(maxVirtual.count(), 0);
  int64_t realEnd = g_get_monotonic_time() / 1000 + realLimit.count();
  for (;;) {
    drain();
    if (done()) return true;
    int64_t left = realEnd - g_get_monotonic_time() / 1000;
    if (left <= 0) return false;
    if (_waitReal(std::min<Millis>(quietReal, Millis(left)))) continue;
    // Real time stayed quiet, so virtual time may jump to the next timer within `limit`. With none
    // there, the loop keeps waiting until `realEnd`.
    _fireNextDue(limit);
  }
}

}  // namespace plimo::async
