#pragma once

// What a message replies to: a small copy of the replied message that is enough to draw the quote
// without loading it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/records/chat_file.h"

namespace plimo {

struct ChatMessage;

struct ReplyRef {
  int64_t id = 0;
  bool fromBot = false;  // the replied message came from the chat's other side
  std::string name;      // author name carried with the reference
  std::string text;      // start of the replied message's text
  std::optional<ChatFile> file;
  bool album = false;
  bool deleted = false;
  bool hidden = false;
  bool idOnly = false;  // only the id is known
  bool card = false;    // the replied message shows a plan card

  // Only the id is known (a reference made from a bare id).
  static ReplyRef idOnlyRef(int64_t id);
  // The replied message was deleted.
  static ReplyRef deletedRef(int64_t id);
  // The replied message is hidden from the user.
  static ReplyRef hiddenRef(int64_t id);
  // A full reference to `message`: its first 200 code points of text, its file, its album and card.
  static ReplyRef fromMessage(const ChatMessage& message, std::string_view authorName);

  // The reference of a message of chat `chatId`: `reply` is the message's "reply" value (null when
  // absent); `replyTo` the "reply_to" id, given only when the message has no "reply" key at all.
  // A "reply" that is not null but not an object with a positive integer "id" gives none. Never fails.
  static std::optional<ReplyRef> fromJson(const Json& reply, int64_t chatId, std::optional<int64_t> replyTo);

  // {"id", "deleted": true} or {"id", "hidden": true}; otherwise "id", "sender", "name" (when not
  // empty), "text", "album" and "card" (when set), and a reduced "file". An id-only reference is
  // written by the message as "reply_to" instead.
  Json toJson() const;

  friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

// Whether the reply action is offered: not in a blocked chat, not for a staged or quiet message
// ("receipt", "status").
bool canReplyTo(const ChatMessage& message, bool chatBlocked);

// The name above a quote: the carried name in a group; otherwise the chat's name for the other
// side's message and "chính mình" for the user's own.
std::string replyAuthor(const ReplyRef& reply, std::string_view chatName, bool isGroup);

// The one-line quote text: the plain text on one line, else what the replied message carried
// (album, plan, photo, video, voice clip with its duration, file with its name).
std::string replyPreview(const ReplyRef& reply);

}  // namespace plimo
