#pragma once

// The facts of a voice or audio file (duration, loudness levels, transcript, listened mark, track
// title and performer) and the compact waveform text that carries the levels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/transcript.h"

namespace plimo {

// A waveform holds at most this many levels, each from 0 to kMaxWaveformLevel.
inline constexpr size_t kMaxWaveformLevels = 100;
inline constexpr int kMaxWaveformLevel = 31;

struct VoiceInfo {
  int64_t durationMs = 0;
  std::vector<int> waveform;  // at most 100 levels of 0 to 31
  Transcript transcript;
  bool listened = false;  // set in place once the user has heard the clip
  std::string title;
  std::string performer;

  // Never fails: malformed members read as their defaults (a "waveform" that is not base64 gives no
  // levels).
  static VoiceInfo fromJson(const Json& value);
  // Keys in the order "duration_ms", "waveform", "transcript", "listened", "title", "performer".
  Json toJson() const;

  friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
};

// The levels packed 5 bits each, least significant bit first, as padded standard base64. Only the
// first 100 levels are packed; each is held to 0..31. No levels give "".
std::string packWaveform(const std::vector<int>& levels);

// The levels held in the decoded bytes of a waveform text: floor(8 * bytes / 5) of them, at most 100.
std::vector<int> unpackWaveform(std::string_view bytes);

// "m:ss", or "h:mm:ss" from one hour on; milliseconds below a second are dropped. None or a negative
// value gives "—".
std::string formatVoiceDuration(std::optional<int64_t> ms);

}  // namespace plimo
