/*
 * Describes each run by its start value, target, curve, start time and length, from which value()
 * interpolates on request. _run begins at the present value, so a run can be turned round midway
 * without a jump. A timer as long as the run sets the final value and status; while no timer runs,
 * _from alone is the value.
 */
#include "toolkit/route_motion.h"

#include <algorithm>
#include <cmath>

namespace toolkit {
namespace {

// A cubic Bézier from (0, 0) to (1, 1) with control points (a, b) and (c, d), solved for x by
// bisection: exact enough for pixels, and never fails to converge.
double cubic(double a, double b, double c, double d, double t) {
  // One coordinate of the curve at parameter m: the end point at 0 adds no term, and the one at 1
  // adds m cubed.
  auto at = [](double p1, double p2, double m) {
    return 3 * p1 * (1 - m) * (1 - m) * m + 3 * p2 * (1 - m) * m * m + m * m * m;
  };
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  double lo = 0;
  double hi = 1;
  // Forty halvings narrow m to 2^-40. This relies on x rising with m, which holds for control
  // points whose x lies within 0..1.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    if (at(a, c, mid) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return at(b, d, (lo + hi) / 2);
}

}  // namespace

double linear(double t) { return std::clamp(t, 0.0, 1.0); }
double easeOutCubic(double t) { return cubic(0.215, 0.61, 0.355, 1.0, t); }
double easeInCubic(double t) { return cubic(0.55, 0.055, 0.675, 0.19, t); }
double easeInCubicFlipped(double t) { return 1.0 - easeInCubic(1.0 - t); }

RouteMotion::RouteMotion(plimo::async::Clock& clock, std::chrono::milliseconds duration, double value)
    : _clock(clock),
      _duration(duration),
      _reverseDuration(duration),
      _from(std::clamp(value, 0.0, 1.0)),
      _target(_from),
      _status(_from >= 1.0 ? MotionStatus::completed : MotionStatus::dismissed),
      _end(clock) {}

double RouteMotion::value() const {
  if (!_end.running() || _runMs <= 0) return _from;
  const double t = double(_clock.monotonicMs() - _startMs) / double(_runMs);
  return _from + (_target - _from) * _curve(std::clamp(t, 0.0, 1.0));
}

// The time shrinks with the distance: at 0.25 of a 300 ms motion, 225 ms remain.
void RouteMotion::forward() {
  const double now = value();
  _run(1.0, std::chrono::milliseconds(std::llround(double(_duration.count()) * (1.0 - now))), linear);
}

void RouteMotion::reverse() {
  const double now = value();
  _run(0.0, std::chrono::milliseconds(std::llround(double(_reverseDuration.count()) * now)), linear);
}

void RouteMotion::animateTo(double target, std::chrono::milliseconds duration, Ease curve) {
  _run(std::clamp(target, 0.0, 1.0), duration, curve);
}

// A value strictly between 0 and 1 leaves the status as it was.
void RouteMotion::setValue(double value) {
  _end.stop();
  _from = _target = std::clamp(value, 0.0, 1.0);
  if (_from <= 0.0) _setStatus(MotionStatus::dismissed);
  if (_from >= 1.0) _setStatus(MotionStatus::completed);
}

void RouteMotion::stop() {
  // Read before the timer stops, since value() falls back to the old _from afterwards.
  _from = _target = value();
  _end.stop();
}

void RouteMotion::_run(double target, std::chrono::milliseconds duration, Ease curve) {
  const double now = value();
  _end.stop();
  // The status tells the direction, not the place: a run from 0.2 to 0.4 ends as completed, one
  // from 0.6 to 0.4 as dismissed. With no distance, only a target of 1 counts as up.
  const bool up = target > now || (target == now && target >= 1.0);
  if (duration.count() <= 0 || target == now) {
    _from = _target = target;
    // A run that has nowhere to go still ends where a run in its direction would.
    _setStatus(up ? MotionStatus::completed : MotionStatus::dismissed);
    return;
  }
  _from = now;
  _target = target;
  _curve = curve;
  _startMs = _clock.monotonicMs();
  _runMs = duration.count();
  _end.start(duration, [this, up] {
    _from = _target;
    _setStatus(up ? MotionStatus::completed : MotionStatus::dismissed);
  });
  _setStatus(up ? MotionStatus::forward : MotionStatus::reverse);
}

void RouteMotion::_setStatus(MotionStatus status) {
  // Starting another run in the same direction midway emits nothing, as the status is unchanged.
  if (status == _status) return;
  _status = status;
  _statusChanged.emit(status);
}

}  // namespace toolkit
