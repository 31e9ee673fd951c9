#pragma once

// The options picked from bots' choice buttons or cards, sent with the next message. The list is
// replaced as a whole, holds at most one pick per message, is sorted by message id, and in a group
// holds one pick in all.

#include <cstdint>
#include <utility>
#include <vector>

#include "app/chat_button.h"
#include "app/chat_message.h"

namespace plimo::composer {

using Pick = std::pair<ChatMessage, ChatButton>;
using Picks = std::vector<Pick>;

// The list after a tap on `button` of `message`: tapping the picked option again unpicks it.
Picks chooseOption(const Picks& current, const ChatMessage& message, const ChatButton& button, bool isGroup);

// The list without the picks of one message.
Picks unpick(const Picks& current, int64_t messageId);

}  // namespace plimo::composer
