#pragma once

// What the settings page, the voice picker and the now-playing bar show of a speech voice.

#include "app/records/voice_list.h"

#include <string>
#include <string_view>

namespace plimo::voice {

// The gender word and the region word ("Nữ miền Bắc"; "Female · Northern" in English); without a
// known region the description, else the gender word alone.
std::string voiceSubtitle(const VoiceChoice& voice, std::string_view language);

// The first letters of the first two words of the name, upper-cased ("Mira Sol" gives "MS").
std::string voiceInitials(const VoiceChoice& voice);

}  // namespace plimo::voice
