/*
 * Reads the user's settings from JSON, filling gaps with defaults, and answers questions about
 * them. The voice, rate and silence rules are separate functions, so that a full reading and a
 * later partial change treat a value alike; the voice rule also serves the start of a read-aloud.
 * Changing voice settings produces a new copy and leaves the original as it was. The night hours
 * stay as text and are parsed at each question, so unreadable hours do not fail the reading.
 */
#include "app/records/user_settings.h"

#include <optional>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

namespace {

constexpr int64_t kMinSilenceMs = 600;
constexpr int64_t kMaxSilenceMs = 2500;
constexpr int64_t kDefaultSilenceMs = 1200;

bool strictBool(const Json& obj, std::string_view key, bool fallback) {
  return kit::optBool(obj, key).value_or(fallback);
}

std::string strictText(const Json& obj, std::string_view key, std::string_view fallback) {
  std::optional<std::string> text = kit::optString(obj, key);
  return text ? std::move(*text) : std::string(fallback);
}

// Whatever intWithin does not accept for these bounds becomes the default of 1200 ms.
int64_t silenceOf(const Json& value) {
  return kit::intWithin(value, kMinSilenceMs, kMaxSilenceMs).value_or(kDefaultSilenceMs);
}

// Decimal digits only; more than 9 of them cannot be a time and would only risk overflow.
std::optional<int64_t> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // With at most nine digits the value stays below 10^9, far inside int64.
    value = value * 10 + (c - '0');
  }
  return value;
}

// Minutes since midnight: "22:00" gives 22 * 60 + 0 = 1320. The split is at the first colon, so
// "22:00:00" gives none, because the rest holds a colon and is not all digits.
std::optional<int64_t> minutesOf(std::string_view time) {
  const size_t colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> hours = decimal(time.substr(0, colon));
  std::optional<int64_t> minutes = decimal(time.substr(colon + 1));
  if (!hours || !minutes) return std::nullopt;
  return *hours * 60 + *minutes;
}

}  // namespace

// The gender aliases, and anything that is empty or not text, map to a fixed voice; other names
// pass through unchecked.
std::string ttsVoiceOf(const Json& value) {
  if (!value.is_string()) return "mira_sol";
  const std::string& voice = value.get_ref<const std::string&>();
  if (voice.empty() || voice == "female") return "mira_sol";
  if (voice == "male") return "beno_lak";
  return voice;
}

double ttsRateOf(const Json& value) {
  std::optional<double> rate = kit::asNumber(value);
  if (!rate) return 1.0;
  for (double allowed : {0.8, 1.0, 1.25, 1.5, 2.0}) {
    // Exact comparison works because a JSON 0.8 and the literal 0.8 parse to the same double. A
    // rate between the steps, such as 1.1, is not rounded to a neighbour but gives 1.0.
    if (*rate == allowed) return allowed;
  }
  return 1.0;
}

UserSettings UserSettings::fromJson(const Json& value) {
  kit::expectObject(value, "settings");
  UserSettings s;
  s.language = strictText(value, "language", "vi");
  s.notifications = strictBool(value, "notifications", true);
  s.sound = strictBool(value, "sound", true);
  s.previews = strictBool(value, "previews", true);
  s.enterSends = strictBool(value, "enter_sends", true);
  s.nightStart = strictText(value, "night_start", "22:00");
  s.nightEnd = strictText(value, "night_end", "07:00");
  s.wallpaper = kit::stringOr(value, "wallpaper");
  s.wallpaperLight = kit::stringOr(value, "wallpaper_light");
  const Json& theme = kit::memberOrNull(value, "theme");
  // Remembers whether a theme was sent, since a sent "dark" and the default are otherwise the same
  // text.
  s.themeGiven = theme.is_string();
  s.theme = s.themeGiven ? theme.get<std::string>() : "dark";
  s.ttsVoice = ttsVoiceOf(kit::memberOrNull(value, "tts_voice"));
  s.ttsRate = ttsRateOf(kit::memberOrNull(value, "tts_rate"));
  s.voiceAutoText = kit::boolOr(value, "voice_auto_text", true);
  s.voiceAutoread = kit::boolOr(value, "voice_autoread", true);
  s.voiceSilenceMs = silenceOf(kit::memberOrNull(value, "voice_silence_ms"));
  s.voiceHoldToTalk = kit::boolOr(value, "voice_hold_to_talk", false);
  s.peopleNotifications = kit::boolOr(value, "people_notifications", true);
  // Records every key of the answer, including those whose value was unusable and replaced by a
  // default.
  for (const auto& entry : value.items()) s.keys.insert(entry.key());
  return s;
}

bool UserSettings::isNight(int hour, int minute) const {
  std::optional<int64_t> start = minutesOf(nightStart);
  std::optional<int64_t> end = minutesOf(nightEnd);
  if (!start || !end) return false;
  const int64_t now = static_cast<int64_t>(hour) * 60 + minute;
  // A start after the end means the night crosses midnight. From 22:00 (1320) to 07:00 (420),
  // 23:30 is 1410 and counts as night, as does 06:59 at 419, but 07:00 does not.
  if (*start > *end) return now >= *start || now < *end;
  // The end is exclusive, so equal start and end times give no night at all.
  return *start <= now && now < *end;
}

// A key absent from the changes keeps its current value. A present but unusable voice, rate or
// silence goes to its default instead, while an unusable switch keeps the current setting. The set
// of keys and the theme are copied unchanged.
UserSettings UserSettings::withVoice(const Json& changes) const {
  UserSettings s = *this;
  if (const Json* voice = kit::member(changes, "tts_voice")) s.ttsVoice = ttsVoiceOf(*voice);
  if (const Json* rate = kit::member(changes, "tts_rate")) s.ttsRate = ttsRateOf(*rate);
  s.voiceAutoText = kit::boolOr(changes, "voice_auto_text", s.voiceAutoText);
  s.voiceAutoread = kit::boolOr(changes, "voice_autoread", s.voiceAutoread);
  s.voiceHoldToTalk = kit::boolOr(changes, "voice_hold_to_talk", s.voiceHoldToTalk);
  if (const Json* silence = kit::member(changes, "voice_silence_ms")) s.voiceSilenceMs = silenceOf(*silence);
  return s;
}

}  // namespace plimo
