#pragma once

// One chat-list row: the chat's profile, its newest message, its read marks, when its history was
// cleared, and the live call room of a group. The same JSON form serves the chat-list answers, the
// JSON chat cache and the device message store.

#include <cstdint>
#include <optional>

#include "app/bot_info.h"
#include "app/chat_message.h"
#include "app/instant.h"
#include "app/kit/json_read.h"
#include "app/read_state.h"
#include "app/room_block.h"

namespace plimo {

struct ChatSummary {
  BotInfo info;  // its id is the chat id
  std::optional<RoomBlock> room;  // read only; never written
  std::optional<ChatMessage> lastMessage;
  ReadState read;
  std::optional<Instant> clearedAt;

  // The profile from "person" (an object), else "group" (present and not null), else "bot"; the
  // chosen member must be an object, and a row with none of them throws FormatError, as does a
  // malformed "last_message" or read mark.
  static ChatSummary fromJson(const Json& value);
  // Exactly one of "person", "group", "bot"; "last_message" (or null); "read_id", "bot_read_id",
  // "unread"; "cleared_at" in seconds with a millisecond fraction, only when set. No room.
  Json toJson() const;

  // What orders the chat list: the last message's date, else the cleared date, else 1 January of
  // year 0 (before every real date).
  Instant listDate() const;

  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

// The sort key of a row in the device message store: listDate in milliseconds, or 0 when the row has
// neither a last message nor a cleared date.
int64_t storeSortDate(const ChatSummary& row);

}  // namespace plimo
