#pragma once

// A value that travels to each new target over a duration on the shared beat (paced_loop.h), for
// one-shot moves such as a dialog growing: on every beat it takes the share of the duration that has
// passed, applies the value reached and asks for the next beat until it arrives. A new target starts
// from the value shown at that moment, so a reversal mid-way never jumps. It jumps instead of
// travelling when no beat runs on its clock or the platform asks for no animations.
// Main thread only; the beat, when there is one, must outlive it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/async/clock.h"
#include "app/controls/paced_loop.h"

namespace plimo {

class PacedTravel {
 public:
  PacedTravel(const async::Clock& clock, std::chrono::milliseconds duration, double value,
              std::function<void(double)> apply);
  PacedTravel(const PacedTravel&) = delete;
  PacedTravel& operator=(const PacedTravel&) = delete;

  // Travels to `target` (applied at each beat); a target equal to the current one changes nothing.
  void travelTo(double target);
  // Takes `target` at once (applied), stopping any travel.
  void jumpTo(double target);

  double value() const { return _value; }
  double target() const { return _to; }
  bool running() const { return _running; }

 private:
  void _step();
  void _apply(double value);

  const async::Clock& _clock;
  std::chrono::milliseconds _duration;
  std::function<void(double)> _applyFn;
  double _value;
  double _from;
  double _to;
  int64_t _startMs = 0;
  bool _running = false;
  PacedCallback _next{[this] { _step(); }};  // last: the beat may hold it until it goes
};

}  // namespace plimo
