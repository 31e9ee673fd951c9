#pragma once

// The texts of the pin views: numbers with their thousands groups, the remember meter's value, the
// server's idea of a text without text, and a message as one quote.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/chat_message.h"

namespace plimo::chat {

// The budget of remembered pins of one chat.
inline constexpr int64_t kRememberCount = 10;
inline constexpr int64_t kRememberChars = 4000;

// "4.000" ("4,000" in English), "-1.000", "999".
std::string groupedNumber(int64_t n);
// "3 / 10" without an addition, else "3 → 4 / 10".
std::string meterValue(int64_t used, int64_t add, int64_t max);
// Every code point is white space as the server counts it (the empty text too).
bool blankForServer(std::string_view text);
// The message's text; a voice or audio message's voice quote; else "[Ảnh]", "[Video]" or "[Tệp]" and
// the text (or the file's name), trimmed.
std::string pinQuote(const ChatMessage& message);
// The refusal text of a remember code ("remember_limit", "remember_chars", "remember_no_text"; any
// other gives ""); `left` is the characters still free for "remember_chars".
std::string rememberRefusal(const std::string& code, int64_t left);

// A preview as it goes into a sentence that puts its own full stop after it: one final full stop of
// its own is dropped ("mình." → "mình"); an ellipsis ("...") stays.
std::string beforeFullStop(std::string preview);

}  // namespace plimo::chat
