#pragma once

// One-line labels of voice and audio messages, wherever a message is summed up on one line: the
// short label of chat tiles and the pin bar, and the quote of pin menus and notifications.

#include "app/records/chat_message.h"
#include "app/records/transcript.h"

#include <optional>
#include <string>

namespace plimo::voice {

// The transcript has words besides white space.
bool transcriptHasText(const Transcript& transcript);

// "🎤 1:05" or "🎵 title · performer" (else the file name), then " · " and the message text when it
// has any; none for messages that are not voice or audio.
std::optional<std::string> voiceShort(const ChatMessage& message);

// A voice message without text: "🎤 Tin nhắn thoại 1:05", and with `words` the first 60 UTF-16
// units of a finished transcript in « »; otherwise the short label. None for other messages.
std::optional<std::string> voiceQuote(const ChatMessage& message, bool words = true);

}  // namespace plimo::voice
