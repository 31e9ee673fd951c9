#pragma once

// A value between 0 and 1 that moves over time: the position of a route's transition, of a notice's
// entrance, of a fade. The value is read from the clock whenever it is asked for, so a test on a
// virtual clock sees exactly the value of the moment it has advanced to; the frame clock only asks
// views to repaint. The end of each run is a timer on the same clock, so the status changes (and
// whatever waits for them) happen on that clock too.

#include <sigc++/sigc++.h>

#include <chrono>
#include <cstdint>

#include "app/async/clock.h"

namespace toolkit {

// A plain easing function; toolkit::Curve (curves.h) is the richer one of the implicit animations.
using Ease = double (*)(double);

// The usual easing curves, mapping 0..1 to 0..1.
double linear(double t);
double easeOutCubic(double t);
double easeInCubic(double t);
// easeInCubic turned around: 1 - easeInCubic(1 - t).
double easeInCubicFlipped(double t);

enum class MotionStatus { dismissed, forward, reverse, completed };

class RouteMotion : public sigc::trackable {
 public:
  // `clock` must outlive the motion; `duration` is the time of a full run from 0 to 1.
  RouteMotion(plimo::async::Clock& clock, std::chrono::milliseconds duration, double value = 0);
  RouteMotion(const RouteMotion&) = delete;
  RouteMotion& operator=(const RouteMotion&) = delete;

  double value() const;
  MotionStatus status() const { return _status; }
  bool animating() const { return _end.running(); }
  std::chrono::milliseconds duration() const { return _duration; }
  // The time of a full run from 1 to 0 (reverse); the duration unless told otherwise.
  void setReverseDuration(std::chrono::milliseconds duration) { _reverseDuration = duration; }

  // Runs to 1 (or 0) over the share of the full duration that the remaining distance takes.
  void forward();
  void reverse();
  // Runs from the present value to `target` over `duration` along `curve`; a duration of 0 jumps.
  void animateTo(double target, std::chrono::milliseconds duration, Ease curve = linear);
  // Stops where it is and takes `value`; the status follows the value (0 dismissed, 1 completed).
  void setValue(double value);
  // Stops at the present value; the status stays.
  void stop();

  // A status change: a run starting, a run ending at 0 or 1.
  sigc::signal<void(MotionStatus)>& signalStatus() { return _statusChanged; }

 private:
  void _run(double target, std::chrono::milliseconds duration, Ease curve);
  void _setStatus(MotionStatus status);

  plimo::async::Clock& _clock;
  std::chrono::milliseconds _duration;
  std::chrono::milliseconds _reverseDuration;
  double _from;
  double _target;
  int64_t _startMs = 0;
  int64_t _runMs = 0;
  Ease _curve = linear;
  MotionStatus _status;
  plimo::async::Timer _end;
  sigc::signal<void(MotionStatus)> _statusChanged;
};

}  // namespace toolkit
