/*
 * Provides the real clock on GLib time sources and the owned Timer built on any Clock. The real
 * clock maps ids to sources under a mutex; whichever of cancel and dispatch takes an entry out of
 * the map also releases its reference. A Timer keeps its running data in a heap State that the
 * scheduled callback points to, so it must be stopped before that State is freed.
 */
#include "app/async/clock.h"

#include "app/kit/log.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace plimo::async {
namespace {

// GLib monotonic and real time; timers are g_timeout sources on the calling thread's thread-default
// main context, so they fire on the thread that scheduled them.
class RealClock final : public Clock {
 public:
  int64_t monotonicMs() const override { return g_get_monotonic_time() / 1000; }
  int64_t wallMs() const override { return g_get_real_time() / 1000; }

  uint64_t schedule(Millis delay, std::function<void()> fire) override {
    // GLib takes the interval as a guint: a delay of -5 becomes 0, and one beyond G_MAXUINT is
    // capped instead of wrapping to a short one.
    int64_t ms = std::clamp<int64_t>(delay.count(), 0, G_MAXUINT);
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_name(source, "plimo timer");
    uint64_t id;
    {
      std::lock_guard lock(_mutex);
      id = ++_lastId;
      _sources.emplace(id, source);  // keeps the creation reference
    }
    auto* entry = new Entry{this, id, std::move(fire)};
    g_source_set_callback(source, &RealClock::dispatch, entry,
                          [](gpointer data) { delete static_cast<Entry*>(data); });
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    return id;
  }

  void cancel(uint64_t id) override {
    GSource* source = nullptr;
    {
      std::lock_guard lock(_mutex);
      auto it = _sources.find(id);
      if (it == _sources.end()) return;
      source = it->second;
      _sources.erase(it);
    }
    // Done outside the lock: destroying the source can free the callback, and a destructor of
    // something it captured may call cancel() again, which would deadlock on the mutex.
    g_source_destroy(source);
    g_source_unref(source);
  }

 private:
  struct Entry {
    RealClock* clock;
    uint64_t id;
    std::function<void()> fire;
  };

  // Takes its id out of the map before firing, so a cancel() of the same id from inside the
  // callback finds nothing and returns.
  static gboolean dispatch(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    GSource* source = nullptr;
    {
      std::lock_guard lock(entry->clock->_mutex);
      auto it = entry->clock->_sources.find(entry->id);
      if (it != entry->clock->_sources.end()) {
        source = it->second;
        entry->clock->_sources.erase(it);
      }
    }
    // The context keeps the source alive until this dispatch returns.
    if (source) g_source_unref(source);
    try {
      entry->fire();
    } catch (const std::exception& e) {
      logLine("timer", e.what());
    } catch (...) {
      logLine("timer", "unknown error");
    }
    return G_SOURCE_REMOVE;
  }

  std::mutex _mutex;
  uint64_t _lastId = 0;
  std::unordered_map<uint64_t, GSource*> _sources;
};

}  // namespace

Clock& Clock::real() {
  static RealClock* clock = new RealClock();  // never destroyed: timers may outlive static teardown
  return *clock;
}

// The State keeps its heap address, so a callback already scheduled stays valid; the moved-from
// timer has none and counts as stopped.
Timer::Timer(Timer&& other) noexcept : _clock(other._clock), _state(std::move(other._state)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    stop();
    _clock = other._clock;
    _state = std::move(other._state);
  }
  return *this;
}

void Timer::start(Millis delay, std::function<void()> fire) {
  stop();
  if (!_state) _state = std::make_unique<State>();
  _state->clock = &clock();
  _state->period = Millis(0);
  _state->fire = std::make_shared<std::function<void()>>(std::move(fire));
  arm(_state.get(), delay);
}

void Timer::startPeriodic(Millis period, std::function<void()> fire) {
  stop();
  if (!_state) _state = std::make_unique<State>();
  _state->clock = &clock();
  _state->period = std::max(period, Millis(1));
  _state->fire = std::make_shared<std::function<void()>>(std::move(fire));
  arm(_state.get(), _state->period);
}

void Timer::stop() {
  if (!_state || _state->id == 0) return;
  _state->clock->cancel(std::exchange(_state->id, 0));
}

void Timer::arm(State* state, Millis delay) {
  // `state` outlives the scheduled callback: stop() cancels it before the state can go away.
  state->id = state->clock->schedule(delay, [state] { onFire(state); });
}

void Timer::onFire(State* state) {
  auto fire = state->fire;  // the callback may restart or destroy the timer
  // A periodic timer is armed again before its callback runs, so a stop() inside the callback
  // cancels the next round. On the real clock the period counts from here: a 100 ms timer
  // dispatched at 107 is next due at about 207.
  if (state->period > Millis(0)) {
    arm(state, state->period);
  } else {
    state->id = 0;
  }
  // Must stay last: the callback may destroy the timer, and `state` with it.
  if (fire && *fire) (*fire)();
}

}  // namespace plimo::async
