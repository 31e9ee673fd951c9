#pragma once

// Shared tickers for labels that show a moving time: one every second, one every minute. They tick
// only while someone listens and the application is in the foreground; periods count from the moment
// the ticker starts, not from the wall clock. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/controls/paced_loop.h"

namespace plimo {

// Views listen to the beat's own two (PacedBeat::second() and minute()).
class SecondClock {
 public:
  using ListenerId = uint64_t;

  SecondClock(PacedBeat& beat, async::Millis period);
  ~SecondClock();
  SecondClock(const SecondClock&) = delete;
  SecondClock& operator=(const SecondClock&) = delete;

  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);
  bool hasListeners() const { return !_listeners.empty(); }

  // Starts or stops the ticker by the rules above; with `refresh`, a running ticker also tells its
  // listeners at once (the window came back).
  void reschedule(bool refresh = false);

  bool ticking() const { return _timer.running(); }
  async::Millis period() const { return _period; }

 private:
  void _notify();

  PacedBeat& _beat;
  async::Millis _period;
  async::Timer _timer;
  ListenerId _nextId = 1;
  std::vector<std::pair<ListenerId, std::function<void()>>> _listeners;
};

}  // namespace plimo
