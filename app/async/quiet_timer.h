#pragma once

// Runs one action once the user paused typing: 300 ms after it was made. When the timer fires
// noticeably late (the loop was busy), the pause may not have been a pause, so it waits 100 ms more,
// at most three times in its life, before it runs the action. The owner makes a new one for every
// change of the query text and cancels (or destroys) the previous one.

#include <functional>

#include "app/async/clock.h"

namespace plimo {

class QuietTimer {
 public:
  static constexpr async::Millis kQuiet{300};
  static constexpr async::Millis kLateness{50};  // strictly more is late
  static constexpr async::Millis kExtra{100};
  static constexpr int kMaxRearms = 3;

  // Arms at once. `clock` must outlive the timer; `onFire` runs at most once, on the clock's loop.
  QuietTimer(async::Clock& clock, std::function<void()> onFire);
  QuietTimer(const QuietTimer&) = delete;
  QuietTimer& operator=(const QuietTimer&) = delete;

  // The action will not run. Idempotent; nothing after the action ran.
  void cancel();
  bool pending() const { return _timer.running(); }

 private:
  void _arm(async::Millis delay);
  void _fire();

  async::Clock& _clock;
  std::function<void()> _onFire;
  async::Timer _timer;
  int64_t _dueMs = 0;
  int _rearms = 0;  // never reset
};

}  // namespace plimo
