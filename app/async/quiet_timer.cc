/*
 * Arms on construction and, on firing, compares the clock with the due time to choose between
 * another wait and running the action.
 */
#include "app/async/quiet_timer.h"

#include <utility>

namespace plimo {

QuietTimer::QuietTimer(async::Clock& clock, std::function<void()> onFire)
    : _clock(clock), _onFire(std::move(onFire)), _timer(clock) {
  _arm(kQuiet);
}

void QuietTimer::cancel() { _timer.stop(); }

void QuietTimer::_arm(async::Millis delay) {
  _dueMs = _clock.monotonicMs() + delay.count();
  _timer.start(delay, [this] { _fire(); });
}

void QuietTimer::_fire() {
  int64_t late = _clock.monotonicMs() - _dueMs;
  // Due at 1300 ms, a firing at 1350 runs the action; one at 1351 waits until 1451 if rearms are
  // left.
  if (late > kLateness.count() && _rearms < kMaxRearms) {
    ++_rearms;
    _arm(kExtra);
    return;
  }
  // The action may destroy this timer: nothing of it is touched afterwards.
  std::function<void()> action = std::move(_onFire);
  _onFire = nullptr;
  if (action) action();
}

}  // namespace plimo
