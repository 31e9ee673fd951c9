#pragma once

// The listening ring's level: the microphone's input level (dBFS) turned into one of 17 steps
// between 0 and 1, changing at most once per 50 ms, so the ring redraws at most 20 times a second
// and not at all while the level moves within one step. Main thread only.

#include "app/async/clock.h"
#include "app/async/observable_value.h"

#include <sigc++/sigc++.h>

namespace plimo::voice_chat {

class RingLevel {
 public:
  static constexpr async::Millis kInterval{50};

  // Follows `source` (dBFS) once enabled. Both `source` and `clock` must outlive this object.
  RingLevel(async::ObservableValue<double>& source, async::Clock& clock);
  ~RingLevel() { dispose(); }
  RingLevel(const RingLevel&) = delete;
  RingLevel& operator=(const RingLevel&) = delete;

  bool enabled() const { return _enabled; }
  // On: shows the source's level at once and follows it. Off: stops following and shows 0 at once.
  void setEnabled(bool enabled);

  // The ring level, 0 to 1 in steps of 1/16; listeners hear of every change.
  double value() const { return _value.value(); }
  sigc::signal<void()>& signalChanged() { return _value.signalChanged(); }

  // Stops following for good; no change is announced afterwards.
  void dispose();

  // -60 dBFS and below give 0, -20 and above 1, rounded to the nearest 1/16.
  static double quantized(double dbfs);

 private:
  void _changed();

  async::ObservableValue<double>& _source;
  async::Timer _pending;
  async::ObservableValue<double> _value{0.0};
  sigc::connection _listening;
  bool _enabled = false;
  bool _disposed = false;
};

}  // namespace plimo::voice_chat
