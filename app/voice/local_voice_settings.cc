#include "app/voice/local_voice_settings.h"

#include "app/records/user_settings.h"

namespace plimo::voice {
namespace {

// The range UserSettings takes for the silence time.
constexpr int64_t kMinSilenceMs = 600;
constexpr int64_t kMaxSilenceMs = 2500;

}  // namespace

bool isLocalVoiceSetting(std::string_view key, const Json& value) {
  if (key == "tts_voice") return value.is_string() && !value.get<std::string>().empty();
  // ttsRateOf keeps exactly the reading rates and turns everything else into 1.0.
  if (key == "tts_rate") return value.is_number() && ttsRateOf(value) == value.get<double>();
  if (key == "voice_silence_ms") return kit::intWithin(value, kMinSilenceMs, kMaxSilenceMs).has_value();
  if (key == "voice_auto_text" || key == "voice_autoread" || key == "voice_hold_to_talk") return value.is_boolean();
  return false;
}

}  // namespace plimo::voice
