#pragma once

// The texts and numbers the playback views show, kept apart from the views so that they can be
// checked without a display: the rate label, the now-playing bar's title line, the label of a saved
// voice file, the waveform's columns and a bubble's played fraction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/voice/playable.h"

namespace plimo::voice {

// "1×", "2×", "1,5×" in Vietnamese and "1.5×" in English: whole rates without decimals, others as
// their shortest decimal text.
std::string rateLabel(double rate);

struct NowPlayingTitle {
  std::string title;
  std::string time;  // "09:05", the message's local time of day; empty without a message
};

// The bar's title line for `playable`; `sender` is "" when the item has no message, `voiceName`
// the read-aloud voice's display name ("" when none).
NowPlayingTitle nowPlayingTitle(const Playable& playable, const std::string& sender, int segmentIndex,
                                const std::string& voiceName);

// "Đang đọc bằng giọng {name}", with " · Đoạn {n}/{total}" from two segments on.
std::string speechBarLabel(const std::string& voiceName, int n, int total);

// "🎤 2:05" for a saved file named "Tin nhắn thoại 2 phút 5 giây.ogg", "🎤" for one that names no
// length; none for other names and for lengths whose milliseconds do not fit in 64 bits.
std::optional<std::string> voiceFromSavedName(const std::string& name);

// Exactly 100 column levels from any number of levels: shorter lists repeat, longer ones are sampled;
// no levels give 100 zeros.
std::vector<int> waveColumnLevels(const std::vector<int>& levels);

// The length a bubble shows and the fraction of it played, for `item` against the player's current
// item, position and duration (microseconds) and the item's remembered place (milliseconds).
struct PlayedState {
  int64_t totalMs = 0;
  int64_t positionMs = 0;
  double fraction = 0;  // not limited: the painters hold it to 0..1
};
PlayedState playedState(const Playable& item, const Playable* current, int64_t positionUs, int64_t durationUs,
                        int64_t placeMs);

}  // namespace plimo::voice
