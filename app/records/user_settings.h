#pragma once

// The account settings that the server keeps and every device shares. Read only: a change is sent as
// the changed keys alone, and the server answers with the whole preferences.

#include <cstdint>
#include <set>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct UserSettings {
  std::string language = "vi";
  bool notifications = true;
  bool sound = true;
  bool previews = true;
  bool enterSends = true;
  std::string nightStart = "22:00";  // hours:minutes, local time
  std::string nightEnd = "07:00";
  std::string wallpaper;       // dark palette; "" for the default
  std::string wallpaperLight;  // light palette; "" for the default
  std::string theme = "dark";  // "dark", "light" or "system"
  bool themeGiven = false;     // the server sent a theme
  std::string ttsVoice = "mira_sol";
  double ttsRate = 1.0;
  bool voiceAutoText = true;
  bool voiceAutoread = true;
  int64_t voiceSilenceMs = 1200;
  bool voiceHoldToTalk = false;
  bool peopleNotifications = true;
  std::set<std::string> keys;  // the keys the server sent, whatever their values

  // Reads the settings object. "language", "notifications", "sound", "previews", "enter_sends",
  // "night_start" and "night_end" are strict: a value of another kind (null counts as absent) throws
  // FormatError, as does a value that is not an object. Every other key falls back to its default.
  static UserSettings fromJson(const Json& value);

  // Whether a chat muted for the night is quiet at this local time of day. A window whose start is
  // after its end crosses midnight; equal times mean no night. A time that is not "hours:minutes" in
  // decimal digits gives no night.
  bool isNight(int hour, int minute) const;

  // A copy in which only the six voice settings named in `changes` ("tts_voice", "tts_rate",
  // "voice_auto_text", "voice_autoread", "voice_silence_ms", "voice_hold_to_talk") change.
  UserSettings withVoice(const Json& changes) const;

  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// "female" and a missing, non-text or empty value give "mira_sol", "male" gives "beno_lak"; any other
// voice id is kept.
std::string ttsVoiceOf(const Json& value);

// A number that is exactly 0.8, 1.0, 1.25, 1.5 or 2.0 is kept; anything else gives 1.0.
double ttsRateOf(const Json& value);

}  // namespace plimo
