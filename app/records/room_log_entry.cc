/*
 * Reads one entry of the call history, refusing it only when it is not an object or one of its two
 * identifiers is malformed. Other unusable fields get a default.
 */
#include "app/records/room_log_entry.h"

#include "app/kit/json_read.h"
#include "app/records/room_block.h"

namespace plimo {

std::optional<RoomLogEntry> RoomLogEntry::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "id"));
  // The room id is only a condition here; the entry has no field to keep it in.
  if (!id || !isRoomSessionId(*id) || !validRoomId(kit::memberOrNull(value, "room_id"))) return std::nullopt;
  RoomLogEntry entry;
  entry.id = std::move(*id);
  entry.title = kit::stringOr(value, "title");
  entry.groupId = kit::asInt(kit::memberOrNull(value, "group_id"));
  entry.missed = kit::flag(value, "missed");
  // An entry without a time lists after every dated one.
  entry.startedAt = yearZeroLocal();
  if (std::optional<double> started = kit::finiteNumber(kit::memberOrNull(value, "started_at"))) {
    // A finite time that cannot be converted gives Instant{}, not the year-zero mark set above.
    entry.startedAt = instantFromRealSeconds(*started).value_or(Instant{});
  }
  entry.duration = roomCount(kit::memberOrNull(value, "duration"));
  entry.people = roomCount(kit::memberOrNull(value, "people"));
  return entry;
}

}  // namespace plimo
