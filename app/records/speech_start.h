#pragma once

// The answer of a read-aloud start: the speech session, how many segments it has, the voice the
// server chose and the links of segments that are ready.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct SpeechStart {
  // The most segments a reading may have: each becomes a source of the player's playlist, so a count
  // beyond it is no reading.
  static constexpr int64_t kMostSegments = 10000;

  std::string sid;
  int64_t segments = 0;
  std::string voice;  // a gender alias becomes that gender's default voice
  std::vector<std::string> links;
  bool stream = false;

  // "sid" must be text and "segments" a number from 0 to kMostSegments (else FormatError); "links"
  // keeps its text entries.
  static SpeechStart fromJson(const Json& value);

  friend bool operator==(const SpeechStart&, const SpeechStart&) = default;
};

}  // namespace plimo
