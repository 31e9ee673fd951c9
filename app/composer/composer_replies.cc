/*
 * Picks the message a reply goes to, then builds its reference with the sender's name.
 */
#include "app/composer/composer_replies.h"

#include <string>

namespace plimo::composer {

std::optional<ChatMessage> replyTarget(const ChatMessage& message, bool chatBlocked,
                                       const std::vector<ChatMessage>& history) {
  if (!canReplyTo(message, chatBlocked)) return std::nullopt;
  // An empty album value is treated as no album, so it cannot match other messages whose value is
  // empty too.
  if (message.album && !message.album->empty()) {
    for (const ChatMessage& loaded : history) {
      if (loaded.album == message.album) return loaded;
    }
  }
  return message;
}

ReplyRef replyRefFor(const ChatMessage& target, const BotInfo* chatProfile, std::string_view ownName) {
  std::string name;
  // A sender on the message wins over the fromBot test.
  if (target.from) {
    name = target.from->name;
  } else if (target.fromBot) {
    if (chatProfile) name = chatProfile->name();
  } else {
    name = ownName;
  }
  return ReplyRef::fromMessage(target, name);
}

}  // namespace plimo::composer
