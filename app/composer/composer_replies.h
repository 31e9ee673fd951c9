#pragma once

// Starting a reply from the composer: which message the reply goes to and the reference it
// carries.

#include <optional>
#include <string_view>
#include <vector>

#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/reply_ref.h"

namespace plimo::composer {

// None when the message cannot be replied to (canReplyTo). A photo of an album replies to the
// album's first loaded message in `history`, or to itself when none is loaded.
std::optional<ChatMessage> replyTarget(const ChatMessage& message, bool chatBlocked,
                                       const std::vector<ChatMessage>& history);

// The reference of `target`, named after its sender in a group, the chat's profile for the other
// side's message, or the user's own name; "" when that is not known.
ReplyRef replyRefFor(const ChatMessage& target, const BotInfo* chatProfile, std::string_view ownName);

}  // namespace plimo::composer
