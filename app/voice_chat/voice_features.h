#pragma once

// The analysis of one 50 ms microphone frame: its loudness and, when asked, the speech model's
// probability for every 512-sample window the frame completes.

#include "app/voice_chat/silero_vad.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace plimo::voice_chat {

struct VoiceFrame {
  double level = -100;       // dBFS, -100 for silence
  double probability = -1;   // highest of the windows completed, -1 when the model did not run
  bool voice = false;        // probability >= 0.6; always true without a model

  bool operator==(const VoiceFrame&) const = default;
  std::string toString() const;
};

class VoiceFeatures {
 public:
  static constexpr double kVoiceProbability = 0.6;

  // `model` may be null (loudness only); it is not owned and must outlive this object, which
  // rewrites its state.
  explicit VoiceFeatures(SileroVad* model) : _model(model) {}

  // `frame` is PCM16 bytes. `wantModel` is asked at most once, with the frame's level, whether the
  // model should run on the windows this frame completes. A model switched back on first replays
  // the last three windows from a cleared state, so that it has heard the 96 ms before.
  VoiceFrame analyze(std::span<const uint8_t> frame, const std::function<bool(double)>& wantModel);

 private:
  using Window = std::array<float, SileroVad::kWindow>;

  SileroVad* _model;
  Window _window{};
  size_t _fill = 0;
  std::array<Window, 3> _recent{};  // a ring: _recentCount windows ending before _recentNext
  size_t _recentCount = 0;
  size_t _recentNext = 0;
  bool _warm = false;
};

}  // namespace plimo::voice_chat
