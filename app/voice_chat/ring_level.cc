/*
 * Follows a level source and publishes its quantized value through a one-shot timer, which limits
 * the rate. Enabling and disabling bypass the timer and set the value at once.
 */
#include "app/voice_chat/ring_level.h"

#include <algorithm>
#include <cmath>

namespace plimo::voice_chat {

RingLevel::RingLevel(async::ObservableValue<double>& source, async::Clock& clock) : _source(source), _pending(clock) {}

double RingLevel::quantized(double dbfs) {
  // -40 dBFS gives 0.5; -39 gives 0.525, which is 8.4 sixteenths and rounds back to 0.5.
  const double q = std::clamp((dbfs + 60) / 40, 0.0, 1.0);
  return std::round(q * 16) / 16;
}

void RingLevel::setEnabled(bool enabled) {
  if (_disposed || enabled == _enabled) return;
  _enabled = enabled;
  // An update still pending from before the switch would otherwise overwrite the value set below.
  _pending.stop();
  if (enabled) {
    _listening = _source.signalChanged().connect(sigc::mem_fun(*this, &RingLevel::_changed));
    _value.set(quantized(_source.value()));
  } else {
    _listening.disconnect();
    _value.set(0.0);
  }
}

void RingLevel::_changed() {
  if (_pending.running() || quantized(_source.value()) == _value.value()) return;
  // The update reads the level of its own moment, so changes within the 50 ms add nothing.
  _pending.start(kInterval, [this] { _value.set(quantized(_source.value())); });
}

void RingLevel::dispose() {
  if (_disposed) return;
  _disposed = true;
  _pending.stop();
  _listening.disconnect();
  _value.signalChanged().clear();
}

}  // namespace plimo::voice_chat
