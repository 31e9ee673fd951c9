#pragma once

// The voice settings kept on this device where the server cannot keep them. They are laid over the
// account's settings, so a stored value of the wrong type or out of range must never get that far:
// it would replace the account's own value with a default.

#include "app/kit/json_read.h"

#include <string_view>

namespace plimo::voice {

// True for one of the six voice setting keys with a value of its type and range: "tts_voice" a
// non-empty text, "tts_rate" one of the reading rates, "voice_silence_ms" an integer from 600 to
// 2500, and "voice_auto_text", "voice_autoread" and "voice_hold_to_talk" true or false.
bool isLocalVoiceSetting(std::string_view key, const Json& value);

}  // namespace plimo::voice
