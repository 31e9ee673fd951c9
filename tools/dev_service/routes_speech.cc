// The audio the double serves for read-aloud segments and voice samples: short WAV tones that a
// real player decodes, each segment at its own pitch so that a test can tell the segments apart.

#include <cmath>
#include <cstdint>
#include <string>

#include "tools/dev_service/routes.h"

namespace plimo::dev {
namespace {

void put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string tone(double seconds, double hz) {
  constexpr int kRate = 8000;
  const auto frames = static_cast<uint32_t>(seconds * kRate);
  std::string out = "RIFF";
  put(out, 36 + frames * 2, 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);  // PCM
  put(out, 1, 2);  // mono
  put(out, kRate, 4);
  put(out, kRate * 2, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out += "data";
  put(out, frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    auto sample = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * i / kRate)));
    put(out, static_cast<uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace

std::string speechSegmentAudio(int64_t index, int64_t lengthMs) {
  return tone(static_cast<double>(lengthMs) / 1000, 300 + 100 * static_cast<double>(index % 20));
}

std::string voiceSampleAudio() { return tone(1.0, 440); }

}  // namespace plimo::dev
