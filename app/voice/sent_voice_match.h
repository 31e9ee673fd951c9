#pragma once

// Telling whether an unsent voice entry already reached the server, from a page of its chat.

#include <optional>
#include <vector>

#include "app/records/chat_message.h"
#include "app/voice/outbox_entry.h"

namespace plimo::voice {

// How far before the entry's first try (else its creation) a copy may be dated: the server dates a
// message when it stores it, and the device's clock may run ahead of the server's.
inline constexpr int64_t kSentVoiceSlackMs = 60000;

// The newest own voice message of `messages` (any order) in the entry's chat with exactly its
// duration, dated no earlier than the slack before its first try, and with its levels (an entry
// without levels matches on the rest alone); none when no message matches.
std::optional<ChatMessage> matchSentVoice(const OutboxEntry& entry, const std::vector<ChatMessage>& messages);

}  // namespace plimo::voice
