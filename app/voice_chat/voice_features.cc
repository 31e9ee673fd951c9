/*
 * Turns PCM16 bytes into a level and a voice verdict. Samples gather in a window that carries over
 * between calls, so frames must come in order; an 800-sample frame completes one window and leaves
 * 288 samples for the next. Full windows go to the model if wanted, and always into the ring that
 * primes it later.
 */
#include "app/voice_chat/voice_features.h"

#include "app/kit/machine_number.h"
#include "app/voice_chat/pcm16.h"

#include <algorithm>
#include <cmath>

namespace plimo::voice_chat {

std::string VoiceFrame::toString() const {
  return "VoiceFrame(" + kit::fixedNumber(level, 1) + " dB, p " + kit::fixedNumber(probability, 2) +
         (voice ? ", voice)" : ")");
}

VoiceFrame VoiceFeatures::analyze(std::span<const uint8_t> frame,
                                  const std::function<bool(double)>& wantModel) {
  const size_t n = frame.size() / 2;
  if (n == 0) return {-100, -1, false};
  const double level = dbfsOfPcm16(frame);
  if (!_model) return {level, -1, true};

  auto sample = [&](size_t i) {
    return static_cast<float>(static_cast<int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8))) / 32768.0f;
  };
  const bool run = wantModel(level);
  double p = -1;
  for (size_t i = 0; i < n; ++i) {
    _window[_fill++] = sample(i);
    if (_fill < SileroVad::kWindow) continue;
    _fill = 0;
    if (run) {
      if (!_warm) {
        _model->context.fill(0);
        _model->h.fill(0);
        _model->c.fill(0);
        for (size_t k = 0; k < _recentCount; ++k) {
          // Oldest first: with three windows held and _recentNext at 1, the slots are 1, 2, 0.
          _model->process(_recent[(_recentNext + 3 - _recentCount + k) % 3]);
        }
        _warm = true;
      }
      p = std::max(p, _model->process(_window));
    } else {
      _warm = false;
    }
    // Stored only after the replay, or the model would hear the current window twice.
    _recent[_recentNext] = _window;
    _recentNext = (_recentNext + 1) % 3;
    _recentCount = std::min<size_t>(_recentCount + 1, 3);
  }
  return {level, p, p >= kVoiceProbability};
}

}  // namespace plimo::voice_chat
