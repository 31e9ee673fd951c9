/*
 * Converts voice facts between JSON and VoiceInfo, and loudness levels between numbers and 5-bit
 * packed text. Reading decodes the base64 first and hands the bytes to the unpacker, while writing
 * packs and encodes in one call. Both directions rely on the same bit layout, so a change to one
 * has to be made in the other.
 */
#include "app/records/voice_info.h"

#include <algorithm>
#include <cstdio>

#include "app/kit/base64.h"
#include "app/kit/json_read.h"

namespace plimo {

std::string packWaveform(const std::vector<int>& levels) {
  const size_t n = std::min(levels.size(), kMaxWaveformLevels);
  // Rounded up to whole bytes: 3 levels need 15 bits, so (15 + 7) / 8 = 2 bytes. The zero fill
  // matters, as the loop only ORs bits in.
  std::string bytes((5 * n + 7) / 8, '\0');
  for (size_t i = 0; i < n; ++i) {
    const unsigned level = static_cast<unsigned>(std::clamp(levels[i], 0, kMaxWaveformLevel));
    const size_t p = 5 * i;
    const size_t k = p / 8;
    const unsigned o = p % 8;
    bytes[k] = static_cast<char>(static_cast<unsigned char>(bytes[k]) | ((level << o) & 0xFF));
    // A level that starts past bit 3 spills into the next byte. Level 1 starts at bit 5: its low 3
    // bits end byte 0 and its high 2 bits open byte 1.
    if (o > 3) {
      bytes[k + 1] = static_cast<char>(static_cast<unsigned char>(bytes[k + 1]) | (level >> (8 - o)));
    }
  }
  return kit::base64Encode(bytes);
}

std::vector<int> unpackWaveform(std::string_view bytes) {
  // The count follows from the byte length alone: 5 bytes give 40 / 5 = 8 levels.
  const size_t n = std::min(8 * bytes.size() / 5, kMaxWaveformLevels);
  std::vector<int> levels;
  levels.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t k = 5 * i / 8;
    const unsigned o = 5 * i % 8;
    const unsigned low = static_cast<unsigned char>(bytes[k]);
    // The last level may end inside the last byte, so a missing next byte reads as 0.
    const unsigned high = k + 1 < bytes.size() ? static_cast<unsigned char>(bytes[k + 1]) : 0u;
    levels.push_back(static_cast<int>((((high << 8) | low) >> o) & 31u));
  }
  return levels;
}

std::string formatVoiceDuration(std::optional<int64_t> ms) {
  if (!ms || *ms < 0) return "—";
  // 3725000 ms is 3725 s, which splits into 1 h, 2 min and 5 s and reads "1:02:05".
  const int64_t s = *ms / 1000;
  const int64_t h = s / 3600;
  const int64_t m = s % 3600 / 60;
  const int64_t x = s % 60;
  char text[64];
  if (h == 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(x));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(x));
  }
  return text;
}

VoiceInfo VoiceInfo::fromJson(const Json& value) {
  VoiceInfo v;
  if (const Json* wave = kit::member(value, "waveform"); wave && wave->is_string()) {
    const std::string& text = wave->get_ref<const std::string&>();
    if (!text.empty()) {
      if (std::optional<std::string> bytes = kit::base64Decode(text)) v.waveform = unpackWaveform(*bytes);
    }
  }
  v.durationMs = kit::intOr(value, "duration_ms", 0);
  v.transcript = Transcript::fromJson(kit::memberOrNull(value, "transcript"));
  v.listened = kit::flag(value, "listened");
  v.title = kit::stringOr(value, "title");
  v.performer = kit::stringOr(value, "performer");
  return v;
}

Json VoiceInfo::toJson() const {
  Json out = Json::object();
  out["duration_ms"] = durationMs;
  out["waveform"] = waveform.empty() ? std::string() : packWaveform(waveform);
  out["transcript"] = transcript.toJson();
  out["listened"] = listened;
  out["title"] = title;
  out["performer"] = performer;
  return out;
}

}  // namespace plimo
