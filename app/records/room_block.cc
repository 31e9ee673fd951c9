/*
 * Checks room and session identifiers by shape and reads a room from loosely typed JSON. Only the
 * room id is required; another unusable field falls back to its default, so it does not cost the
 * whole room. The parsers for log entries, members and rings use these helpers too, so a change to
 * one alters what they accept.
 */
#include "app/records/room_block.h"

#include <algorithm>
#include <cmath>

#include "app/kit/json_read.h"

namespace plimo {

namespace {

// True for empty text, so callers must check the length as well.
bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool isRoomId(std::string_view text) { return text.size() == 32 && isLowerHex(text); }

bool isRoomSessionId(std::string_view text) {
  return text.size() == 35 && text.substr(0, 3) == "gc_" && isLowerHex(text.substr(3));
}

int64_t roomCount(const Json& value) {
  // Tried first because a double is exact only up to 2^53: 9007199254740993 would come out one
  // lower.
  if (std::optional<int64_t> whole = kit::asInt(value)) return *whole;
  std::optional<double> number = kit::finiteNumber(value);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!number || *number >= kLimit || *number <= -kLimit) return 0;
  // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(std::trunc(*number));
}

std::optional<std::string> validRoomId(const Json& value) {
  if (!value.is_string() || !isRoomId(value.get_ref<const std::string&>())) return std::nullopt;
  return value.get<std::string>();
}

std::optional<RoomBlock> RoomBlock::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  // A "room_id" that is present but malformed is not replaced by "id"; the block is refused.
  const Json& id = kit::hasValue(value, "room_id") ? kit::memberOrNull(value, "room_id") : kit::memberOrNull(value, "id");
  std::optional<std::string> roomId = validRoomId(id);
  if (!roomId) return std::nullopt;
  RoomBlock block;
  block.roomId = std::move(*roomId);
  if (std::optional<std::string> session = kit::asString(kit::memberOrNull(value, "session"));
      session && isRoomSessionId(*session)) {
    block.session = std::move(*session);
  }
  block.people = roomCount(kit::memberOrNull(value, "people"));
  if (std::optional<double> started = kit::finiteNumber(kit::memberOrNull(value, "started_at"))) {
    block.startedAt = instantFromRealSeconds(*started);
  }
  block.title = kit::stringOr(value, "title");
  block.groupId = kit::asInt(kit::memberOrNull(value, "group_id"));
  return block;
}

}  // namespace plimo
