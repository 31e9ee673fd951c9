/*
 * Decides from a loudness level and a voice flag per frame when the user starts, interrupts and
 * stops talking. add() has two states: when idle it collects a run of loud frames until the run is
 * long and voiced enough to open a capture, and in a capture it waits for silence or the length
 * cap. holdStart and holdEnd open and close a capture directly. setSpeaking and the playback calls
 * decide how loud the user must be over the bot's own sound and when detection is held back.
 */
#include "app/voice_chat/vad.h"

#include <algorithm>
#include <cmath>

namespace plimo::voice_chat {

namespace {

constexpr double kFloorMinimum = -70;
constexpr double kLoudOverFloor = 6;
constexpr int64_t kStartMs = 250;
constexpr int64_t kBargeInMs = 300;
constexpr int64_t kPlaybackGuardMs = 1200;
constexpr int64_t kPlaybackPauseMs = 1000;
constexpr int64_t kVoiceRunMs = 150;
constexpr int kVoicedForSpeech = 5;

// Joins several lambdas into one visitor with an overload for each signal type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string toString(const VadSignal& signal) {
  auto pair = [](const char* name, int64_t at, int64_t onset) {
    return std::string(name) + "(at " + std::to_string(at) + ", onset " + std::to_string(onset);
  };
  return std::visit(
      Overloaded{
          [&](const VadSpeechStart& s) { return pair("VadSpeechStart", s.at, s.onset) + ")"; },
          [&](const VadBargeIn& s) { return pair("VadBargeIn", s.at, s.onset) + ")"; },
          [&](const VadSpeechEnd& s) {
            return pair("VadSpeechEnd", s.at, s.onset) + (s.capped ? ", 2 min" : "") + ")";
          },
          [&](const VadNoise& s) { return pair("VadNoise", s.at, s.onset) + ")"; },
      },
      signal);
}

int Vad::clampSilence(int ms) { return std::clamp(ms, 600, 2500); }

double Vad::noiseFloor() const {
  if (_floorCount == 0) return kFloorMinimum;
  std::array<double, kFloorLevels> sorted;
  std::copy_n(_floor.begin(), _floorCount, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(_floorCount));
  const size_t mid = _floorCount / 2;
  const double median = _floorCount % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  // Digital silence at -100 would pull the threshold down to where faint noise passes, so the
  // floor stops at -70.
  return std::max(median, kFloorMinimum);
}

std::optional<VadSignal> Vad::add(double level, bool voice) {
  // NaN must not reach the floor history, since std::sort needs values that can be ordered.
  if (std::isnan(level) || level < -100) level = -100;
  const int64_t t0 = _now();
  ++_frames;
  const int64_t t = t0 + kFrameMs;
  // Taken before this frame joins the history, so a frame is not measured against itself.
  const double floor = noiseFloor();
  // Kept for the floor update at the end: the frame that closes a capture does not count as idle,
  // the one that opens it does.
  const bool wasCapturing = _capturing;
  std::optional<VadSignal> signal;

  if (_capturing) {
    const bool loud = level >= floor + kLoudOverFloor;
    if (loud && voice) ++_voicedFrames;
    if (loud) {
      if (!_captureLoudStart) _captureLoudStart = t0;
      // Only the third loud frame in a row (150 ms) renews _lastVoice, so a click cannot prolong
      // the capture.
      if (t - *_captureLoudStart >= kVoiceRunMs && (voice || !hasModel)) _lastVoice = t;
    } else {
      _captureLoudStart.reset();
    }
    // With silenceMs at 600, the twelfth frame after the last voice ends the capture. In
    // hold-to-talk only the cap ends it here.
    if (holdToTalk || t - _lastVoice < silenceMs) {
      if (t - _captureStart >= kCapMs) {
        if (holdToTalk || _voicedFrames >= kVoicedForSpeech) {
          signal = VadSpeechEnd{t, t, t - _captureStart, true};
        } else {
          signal = VadNoise{t, _captureStart};
        }
        _endCapture();
      }
    } else {
      if (_voicedFrames >= kVoicedForSpeech) {
        // The length runs to _lastVoice, so the closing silence is left out.
        signal = VadSpeechEnd{t, _lastVoice, _lastVoice - _captureStart, false};
      } else {
        signal = VadNoise{t, _captureStart};
      }
      _endCapture();
    }
  } else {
    // Opening takes more than the 6 dB that keeps a capture alive. With a floor of -60 and a
    // model, speech opens at -52 and continues from -54.
    const double margin = _speaking ? 18 : hasModel ? 8 : 12;
    // The reading's first 1200 ms are its own sound coming back, never the user.
    const bool guarded =
        _speaking && (!_playing || t0 - _playStart.value_or(t0) < kPlaybackGuardMs);
    if (guarded) {
      _clearLoudRun();
    } else if (level >= floor + margin) {
      if (!_loudSince) _loudSince = t0;
      _pushFlag(voice);
    } else {
      _clearLoudRun();
    }
    if (_loudSince && !holdToTalk) {
      if (!_speaking) {
        const int voiced = _voiced(kStartMs);
        // Five frames of loudness, with at least 3 of the last 5 voiced.
        if (t - *_loudSince >= kStartMs && voiced >= 3) {
          // The onset goes back at most 250 ms: a run loud since 1000 that qualifies only at 1400
          // starts at 1150.
          const int64_t onset = std::max(*_loudSince, t - kStartMs);
          signal = VadSpeechStart{t, onset};
          _beginCapture(onset, t, voiced);
        }
      } else if (bargeIn) {
        const int voiced = _voiced(kBargeInMs);
        // Stricter than a normal start: six frames, with 4 of the last 6 voiced.
        if (t - *_loudSince >= kBargeInMs && voiced >= 4) {
          const int64_t onset = std::max(*_loudSince, t - kBargeInMs);
          signal = VadBargeIn{t, onset};
          _beginCapture(onset, t, voiced);
        }
      }
    }
  }

  // The floor learns from idle frames only, and not from the bot's voice unless the user may
  // talk over it.
  if (!wasCapturing && !(_speaking && !(bargeIn && _playing))) {
    if (_floorCount < kFloorLevels) {
      _floor[_floorCount++] = level;
    } else {
      // Once the history is full, _floorNext points at the oldest level.
      _floor[_floorNext] = level;
      _floorNext = (_floorNext + 1) % kFloorLevels;
    }
  }
  return signal;
}

void Vad::setSpeaking(bool speaking) {
  if (speaking == _speaking) return;
  _speaking = speaking;
  _playing = false;
  _playStart.reset();
  _playStop.reset();
  _playStopClockMs.reset();
  _clearLoudRun();
}

void Vad::playbackStarted() {
  if (!_speaking || _playing) return;
  const int64_t now = _now();
  // The frame clock stands still while the microphone is paused, so the pause is also measured
  // in real time; monotonic time, so that a change of the system time cannot arm the guard.
  const bool longPause = _playStop && (now - *_playStop > kPlaybackPauseMs ||
                                       _clock.monotonicMs() - *_playStopClockMs > kPlaybackPauseMs);
  // A short pause keeps the first start, so the guard does not begin again. After a start at 0, a
  // stop at 3000 and a restart at 3400 there is no new guard, but a restart at 4500 brings one.
  if (!_playStart || longPause) _playStart = now;
  _playing = true;
  _clearLoudRun();
}

void Vad::playbackStopped() {
  if (!_playing) return;
  _playing = false;
  // Both stop times are set and cleared together, because playbackStarted tests only the first
  // before it reads the second.
  _playStop = _now();
  _playStopClockMs = _clock.monotonicMs();
  _clearLoudRun();
}

std::optional<VadSignal> Vad::holdStart() {
  if (_capturing || (_speaking && !bargeIn)) return std::nullopt;
  const int64_t now = _now();
  _beginCapture(now, now, 0);
  return VadSpeechStart{now, now};
}

std::optional<VadSignal> Vad::holdEnd() {
  if (!_capturing) return std::nullopt;
  // Ends without the noise check, so a hold with no voiced frame still gives a speech end.
  _endCapture();
  const int64_t now = _now();
  return VadSpeechEnd{now, now, std::nullopt, false};
}

void Vad::reset() {
  _frames = 0;
  // The frame clock restarts at 0, so a playback in progress gets its full guard again.
  _playStart = _playing ? std::optional<int64_t>(0) : std::nullopt;
  _playStop.reset();
  _playStopClockMs.reset();
  _floorCount = 0;
  _floorNext = 0;
  _endCapture();
}

void Vad::_beginCapture(int64_t onset, int64_t at, int voiced) {
  _capturing = true;
  // Voiced frames from the opening run count on: a start with 3 needs 2 more to end as speech and
  // not as noise.
  _voicedFrames = voiced;
  _captureStart = onset;
  // Silence is counted from the opening frame until the first renewal.
  _lastVoice = at;
  _captureLoudStart.reset();
  _loudSince.reset();
}

void Vad::_endCapture() {
  _capturing = false;
  _captureLoudStart.reset();
  _clearLoudRun();
}

void Vad::_clearLoudRun() {
  _loudSince.reset();
  _flagCount = 0;
}

void Vad::_pushFlag(bool voice) {
  if (_flagCount == kFlags) {
    // When full, the oldest flag is shifted out, so the flags stay in time order for _voiced.
    std::rotate(_flags.begin(), _flags.begin() + 1, _flags.end());
    _flags[kFlags - 1] = voice;
  } else {
    _flags[_flagCount++] = voice;
  }
}

int Vad::_voiced(int64_t ms) const {
  // A run shorter than the asked span is counted over the flags it has.
  const size_t last = std::min(static_cast<size_t>(ms / kFrameMs), _flagCount);
  return static_cast<int>(
      std::count(_flags.begin() + static_cast<std::ptrdiff_t>(_flagCount - last),
                 _flags.begin() + static_cast<std::ptrdiff_t>(_flagCount), true));
}

}  // namespace plimo::voice_chat
