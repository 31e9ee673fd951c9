#pragma once

// A group's call room as the server reports it (the "room" of a chat-list row, the "room_state"
// frame), and the shapes of room identifiers. Read only; never written back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

// The value itself when it is text of 32 lower-case hexadecimal digits, else none.
std::optional<std::string> validRoomId(const Json& value);
bool isRoomId(std::string_view text);

// "gc_" followed by 32 lower-case hexadecimal digits: one live session of a room.
bool isRoomSessionId(std::string_view text);

// A count or id the server sends as a number: its integer part, and 0 for anything that is not a
// finite number inside the integer range (so a huge or infinite value never reaches a conversion).
int64_t roomCount(const Json& value);

struct RoomBlock {
  std::string roomId;
  std::optional<std::string> session;  // none: the room has no live session now
  int64_t people = 0;
  std::optional<Instant> startedAt;
  std::string title;
  std::optional<int64_t> groupId;

  // None unless the value is an object whose "room_id" (or "id" when "room_id" is absent or null)
  // is a room id. Never fails.
  static std::optional<RoomBlock> tryParse(const Json& value);

  friend bool operator==(const RoomBlock&, const RoomBlock&) = default;
};

}  // namespace plimo
