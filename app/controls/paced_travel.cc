/*
 * Moves a number in a straight line from the value last applied to a target. Progress comes from
 * elapsed clock time, not a count of beats, so late beats do not lengthen the travel. travelTo
 * records the start and defers the callback, and _step defers it again until the share reaches 1.
 */
#include "app/controls/paced_travel.h"

#include <algorithm>

#include "toolkit/implicit_animation.h"

namespace plimo {

PacedTravel::PacedTravel(const async::Clock& clock, std::chrono::milliseconds duration, double value,
                         std::function<void(double)> apply)
    : _clock(clock), _duration(duration), _applyFn(std::move(apply)), _value(value), _from(value), _to(value) {}

void PacedTravel::travelTo(double target) {
  if (target == _to) return;
  PacedBeat* beat = PacedBeat::on(_clock);
  if (beat == nullptr || _duration.count() <= 0 || !toolkit::platformAnimationsOn()) {
    jumpTo(target);
    return;
  }
  _from = _value;
  _to = target;
  _startMs = _clock.monotonicMs();
  _running = true;
  beat->defer(_next);
}

void PacedTravel::jumpTo(double target) {
  if (PacedBeat* beat = PacedBeat::on(_clock)) beat->cancel(_next);
  _running = false;
  _from = _to = target;
  _apply(target);
}

void PacedTravel::_step() {
  if (!_running) return;
  const double share = std::clamp(static_cast<double>(_clock.monotonicMs() - _startMs) / _duration.count(), 0.0, 1.0);
  // Settled before applying, so a callback that calls jumpTo stops the travel. From 100 to 200, 50
  // of 200 ms gives 0.25 and 125.
  _running = share < 1.0;
  _apply(share < 1.0 ? _from + (_to - _from) * share : _to);
  if (_running) {
    if (PacedBeat* beat = PacedBeat::on(_clock)) {
      beat->defer(_next);
    } else {
      jumpTo(_to);
    }
  }
}

void PacedTravel::_apply(double value) {
  _value = value;
  if (_applyFn) _applyFn(value);
}

}  // namespace plimo
