#pragma once

// One shared beat of 50 ms drives every looping animation of the application (typing dots, sweeps,
// waves, rings), one-shot callbacks deferred to the next beat and callbacks due every whole second.
// A single timer serves them all, and it sleeps whenever nothing moves: no loop is listened to, every
// listened loop is inside a still range of its period, or the window is hidden or the application is
// in the background. Beat time advances only while a beat is due, so loops resume where they stopped.
//
// No GTK here: views connect their redraws to loops (and the desktop integration reports the window's
// visibility and the application's life cycle). Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/async/clock.h"

namespace plimo {

// The application's life-cycle state as the desktop integration reports it: focused window = resumed,
// unfocused = inactive, hidden to the tray or minimised = hidden (then paused), quitting = detached.
enum class AppLifecycle { unknown, resumed, inactive, hidden, paused, detached };

// What the main window reports: focused, unfocused, hidden or minimised, quitting.
enum class WindowLife { focused, unfocused, hidden, quitting };

// The life-cycle states a window change passes through, in order. The beat and the application state
// both follow the window through this one table, so they never disagree on what a window state means.
inline std::vector<AppLifecycle> lifecycleSteps(WindowLife life) {
  switch (life) {
    case WindowLife::focused:
      return {AppLifecycle::resumed};
    case WindowLife::unfocused:
      return {AppLifecycle::inactive};
    case WindowLife::hidden:
      return {AppLifecycle::hidden, AppLifecycle::paused};
    case WindowLife::quitting:
      return {AppLifecycle::detached};
  }
  return {};
}

class PacedBeat;
class PacedLoop;
class SecondClock;

// A callback the beat may run later. Its identity is its address: deferring the same callback twice
// before the beat runs it once. Destroying it drops whatever the beat still holds of it.
class PacedCallback {
 public:
  explicit PacedCallback(std::function<void()> fn) : _fn(std::move(fn)) {}
  ~PacedCallback();
  PacedCallback(const PacedCallback&) = delete;
  PacedCallback& operator=(const PacedCallback&) = delete;

 private:
  friend class PacedBeat;
  std::function<void()> _fn;
  PacedBeat* _beat = nullptr;  // where it is deferred or registered as a clock callback
};

// A range of a loop's period, as fractions from 0 to 1 (both ends inclusive), in which its picture does
// not change.
struct StillRange {
  double start = 0;
  double end = 0;
};

using Micros = std::chrono::microseconds;

// The shared beat: one per application, owned by the application's owner with the clock it runs on,
// or one per test on a virtual clock.
class PacedBeat {
 public:
  static constexpr Micros kBeat{50'000};

  explicit PacedBeat(async::Clock& clock);
  ~PacedBeat();
  PacedBeat(const PacedBeat&) = delete;
  PacedBeat& operator=(const PacedBeat&) = delete;

  // Runs `callback` on the next beat. With keepBeat false it runs at once when the application is in
  // the foreground and no beat is due within 50 ms; with keepBeat true the beat goes on 50 ms after it.
  void defer(PacedCallback& callback, bool keepBeat = true);
  // Drops a deferred callback that has not run yet.
  void cancel(PacedCallback& callback);
  // Calls `callback` once every whole second, the first time one second after it was added; missed
  // seconds are skipped, so it stays on its one-second grid. Adding it again does nothing.
  void addClockListener(PacedCallback& callback);
  void removeClockListener(PacedCallback& callback);

  // Told by the desktop integration whenever the main window is shown or hidden.
  void setWindowVisible(bool visible);
  // Told by the desktop integration on every change of the application's life-cycle state.
  void setLifecycle(AppLifecycle state);
  // Both at once, for a window whose visibility and life change together. Coming back the life goes
  // first, so that the clocks are in the foreground when the window shows and tell their listeners at
  // once; going away the window goes first.
  void reportWindow(bool visible, const std::vector<AppLifecycle>& steps);
  // The window is not hidden and the life cycle is unknown, resumed or inactive.
  bool foreground() const;

  SecondClock& second() { return *_second; }
  SecondClock& minute() { return *_minute; }
  // The beat that runs on `clock`, the newest one when there are several; null when none does. Views
  // built from the app state find the application's beat through the state's clock.
  static PacedBeat* on(const async::Clock& clock);
  async::Clock& clock() { return _clock; }

  // For tests and diagnostics.
  bool timerArmed() const { return _timer.running(); }
  std::optional<int64_t> dueMicros() const { return _due; }
  int64_t beatMicros() const { return _beatTime; }
  size_t liveLoops() const { return _live.size(); }

 private:
  friend class PacedLoop;
  friend class PacedCallback;
  friend class SecondClock;

  void _schedule(bool restart = false, bool keepBeat = false, bool clocksChanged = false);
  void _cancelTimer();
  void _tick();
  void _step(size_t index);
  void _release(PacedCallback& callback);
  int64_t _untilMoving(const PacedLoop& loop, int64_t from) const;
  int64_t _clockReading() const;
  void _ensureWatcher() { _watching = true; }
  bool _beatSoon() const;

  void _join(PacedLoop& loop);
  void _leave(PacedLoop& loop);
  void _forget(PacedCallback& callback);

  async::Clock& _clock;
  std::vector<PacedLoop*> _live;
  std::vector<std::pair<PacedCallback*, bool>> _pending;      // callback, keep-beat flag
  std::vector<std::pair<PacedCallback*, int64_t>> _clocks;    // callback, next due (clock watch µs)
  async::Timer _timer;
  int64_t _waitStartMs = 0;   // the wait watch: started when the timer is armed
  int64_t _plannedDelay = 0;  // µs the armed timer was meant to wait
  std::optional<int64_t> _clockStartMs;  // the clock watch: exists while _clocks is not empty
  int64_t _beatTime = 0;
  std::optional<int64_t> _due;
  bool _tickRunning = false;
  bool _restartAsked = false;
  bool _watching = false;  // the life-cycle watcher, created on first need
  std::optional<bool> _windowVisible;
  AppLifecycle _lifecycle = AppLifecycle::unknown;
  // What a running tick is walking through; entries destroyed meanwhile are nulled.
  std::vector<PacedLoop*> _stepping;
  std::vector<PacedCallback*> _running;
  std::unique_ptr<SecondClock> _second;
  std::unique_ptr<SecondClock> _minute;
};

// A looping animation phase on the shared beat. Its value is the phase, 0 <= f < 1. A loop is live, and
// moves, while it has at least one listener.
class PacedLoop {
 public:
  using ListenerId = uint64_t;

  // `period` must be positive. `beat` must outlive the loop.
  PacedLoop(Micros period, std::vector<StillRange> still, PacedBeat& beat);
  ~PacedLoop();
  PacedLoop(const PacedLoop&) = delete;
  PacedLoop& operator=(const PacedLoop&) = delete;

  double value() const { return _phase; }
  Micros period() const { return _period; }
  const std::vector<StillRange>& still() const { return _still; }
  bool isStill(double phase) const;

  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);
  bool hasListeners() const { return !_listeners.empty(); }

 private:
  friend class PacedBeat;
  void _notify();

  PacedBeat& _beat;
  Micros _period;
  std::vector<StillRange> _still;
  double _phase = 0;
  ListenerId _nextId = 1;
  std::vector<std::pair<ListenerId, std::function<void()>>> _listeners;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
