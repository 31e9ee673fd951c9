/*
 * Reads a page of call history from an answer's JSON in one pass. A call entry that is not an
 * object is skipped, but an object that CallLogEntry rejects throws and loses the whole page.
 */
#include "app/records/call_history.h"

#include "app/kit/json_read.h"

namespace plimo {

int64_t missedCountOf(const Json& answer) {
  std::optional<double> missed = kit::optNumber(answer, "missed");
  // optNumber acts as the kind check here; the integer comes from the raw member, so 3.9 gives 3.
  return missed ? kit::truncatedInt(kit::memberOrNull(answer, "missed")) : 0;
}

CallHistory CallHistory::fromJson(const Json& value) {
  kit::expectObject(value, "calls");
  CallHistory history;
  if (const Json* calls = kit::optArray(value, "calls")) {
    for (const Json& entry : *calls) {
      if (entry.is_object()) history.calls.push_back(CallLogEntry::fromJson(entry));
    }
  }
  history.missed = missedCountOf(value);
  if (kit::isNumber(kit::memberOrNull(value, "room_missed"))) {
    history.roomMissed = kit::truncatedInt(kit::memberOrNull(value, "room_missed"));
  }
  if (const Json* rooms = kit::optArray(value, "rooms")) {
    for (const Json& entry : *rooms) {
      if (std::optional<RoomLogEntry> room = RoomLogEntry::tryParse(entry)) history.rooms.push_back(std::move(*room));
    }
  }
  return history;
}

}  // namespace plimo
