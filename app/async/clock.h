#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace plimo::async {

using Millis = std::chrono::milliseconds;

// The one source of time. Monotonic time is for durations and deadlines; wall time only for dates.
// Timers fire on the GLib main context (the real clock) or when a virtual clock is advanced.
class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic milliseconds since an arbitrary start.
  virtual int64_t monotonicMs() const = 0;
  // Milliseconds since the Unix epoch.
  virtual int64_t wallMs() const = 0;

  // Schedules `fire` once after `delay`. Returns an id for cancel(); ids are never 0.
  virtual uint64_t schedule(Millis delay, std::function<void()> fire) = 0;
  // Cancels a scheduled timer; unknown or fired ids are ignored.
  virtual void cancel(uint64_t id) = 0;

  // The real clock (GLib monotonic and real time, g_timeout sources). Only the application's
  // environment takes it, and hands it down; everything else is given a clock by its owner, so a
  // test on a virtual clock can never be reached by real time through a forgotten default.
  static Clock& real();
};

// A one-shot or periodic timer owned by an object: cancelled when it is destroyed, restarted or
// stopped, so a timer can never call back into a destroyed owner. It is always made with its clock
// (construct it in the owner's member initializer list), which must outlive it. The callback may
// stop, restart or destroy the timer.
class Timer {
 public:
  explicit Timer(Clock& clock) : _clock(&clock) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;

  Clock& clock() const { return *_clock; }
  // Fires once after `delay`; replaces a timer that was running.
  void start(Millis delay, std::function<void()> fire);
  // Fires every `period`, the first time after one period; replaces a timer that was running.
  // A period below 1 ms counts as 1 ms.
  void startPeriodic(Millis period, std::function<void()> fire);
  void stop();
  bool running() const { return _state && _state->id != 0; }

 private:
  struct State {
    Clock* clock = nullptr;
    uint64_t id = 0;
    Millis period{0};
    std::shared_ptr<std::function<void()>> fire;
  };
  static void arm(State* state, Millis delay);
  static void onFire(State* state);

  Clock* _clock;  // never null; a move keeps it in both
  std::unique_ptr<State> _state;
};

}  // namespace plimo::async
