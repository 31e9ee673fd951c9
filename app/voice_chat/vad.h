#pragma once

// The speech decisions of the voice chat, 50 ms frame by 50 ms frame: when the user starts to speak,
// when an utterance ends, whether it was speech or noise, and when the user talks over the bot's
// reading (barge-in). Times are milliseconds on the frame clock: frame k covers k*50 to k*50 + 50.

#include "app/async/clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace plimo::voice_chat {

struct VadSpeechStart {
  int64_t at = 0;
  int64_t onset = 0;
  bool operator==(const VadSpeechStart&) const = default;
};

struct VadBargeIn {
  int64_t at = 0;
  int64_t onset = 0;
  bool operator==(const VadBargeIn&) const = default;
};

struct VadSpeechEnd {
  int64_t at = 0;
  int64_t onset = 0;                 // where the voice ended (`at` for the cap and hold to talk)
  std::optional<int64_t> speechMs;   // absent for hold to talk
  bool capped = false;               // the 120 s cap ended it
  bool operator==(const VadSpeechEnd&) const = default;
};

struct VadNoise {
  int64_t at = 0;
  int64_t onset = 0;  // the onset of the capture thrown away
  bool operator==(const VadNoise&) const = default;
};

using VadSignal = std::variant<VadSpeechStart, VadBargeIn, VadSpeechEnd, VadNoise>;

std::string toString(const VadSignal& signal);

class Vad {
 public:
  static constexpr int64_t kFrameMs = 50;
  static constexpr int64_t kCapMs = 120000;

  // The clock measures, in monotonic time, how long the bot's reading paused (playbackStopped to
  // playbackStarted) when the frame clock stood still meanwhile. It must outlive the Vad.
  explicit Vad(async::Clock& clock) : _clock(clock) {}

  // One frame: its level in dBFS and whether it counts as voiced. Returns the signal this frame
  // decided, if any.
  std::optional<VadSignal> add(double level, bool voice = true);

  // The median of the recent idle levels, never below -70 dBFS.
  double noiseFloor() const;

  bool speaking() const { return _speaking; }
  void setSpeaking(bool speaking);
  bool playing() const { return _playing; }
  void playbackStarted();
  void playbackStopped();

  std::optional<VadSignal> holdStart();
  std::optional<VadSignal> holdEnd();

  bool capturing() const { return _capturing; }
  // While capturing: the ms from the capture's onset to its last voice.
  std::optional<int64_t> speechMs() const {
    return _capturing ? std::optional<int64_t>(_lastVoice - _captureStart) : std::nullopt;
  }
  // Ends a capture without a signal (the microphone's own end of a capture).
  void endCapture() { _endCapture(); }
  // Back to clock 0, keeping the settings and the bot's turn.
  void reset();

  static int clampSilence(int ms);

  int silenceMs = 1200;  // always set through clampSilence
  bool bargeIn = true;
  bool holdToTalk = false;
  bool hasModel = false;

 private:
  static constexpr size_t kFloorLevels = 40;
  static constexpr size_t kFlags = 6;

  int64_t _now() const { return _frames * kFrameMs; }
  void _beginCapture(int64_t onset, int64_t at, int voiced);
  void _endCapture();
  void _clearLoudRun();
  void _pushFlag(bool voice);
  int _voiced(int64_t ms) const;

  async::Clock& _clock;
  bool _speaking = false;
  bool _playing = false;
  std::optional<int64_t> _playStart;
  std::optional<int64_t> _playStop;
  std::optional<int64_t> _playStopClockMs;

  int64_t _frames = 0;

  std::array<double, kFloorLevels> _floor{};  // a ring, oldest at _floorNext once full
  size_t _floorCount = 0;
  size_t _floorNext = 0;

  std::optional<int64_t> _loudSince;
  std::array<bool, kFlags> _flags{};  // oldest first
  size_t _flagCount = 0;

  bool _capturing = false;
  int64_t _captureStart = 0;
  int64_t _lastVoice = 0;
  std::optional<int64_t> _captureLoudStart;
  int _voicedFrames = 0;
};

}  // namespace plimo::voice_chat
