#pragma once

// One page of the call history: the one-to-one calls, the missed counts and the room sessions.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/call_log_entry.h"
#include "app/records/room_log_entry.h"

namespace plimo {

struct CallHistory {
  std::vector<CallLogEntry> calls;
  int64_t missed = 0;
  std::optional<int64_t> roomMissed;
  std::vector<RoomLogEntry> rooms;

  // "calls": the entries that are objects, each read strictly; "missed" a number cut toward zero
  // (0 when absent); "room_missed" likewise, none when not a number; "rooms": the entries that
  // RoomLogEntry accepts. A present "calls" or "rooms" that is not a list, or a "missed" that is not a
  // number, throws FormatError.
  static CallHistory fromJson(const Json& value);

  friend bool operator==(const CallHistory&, const CallHistory&) = default;
};

// The "missed" of an answer as an integer cut toward zero; 0 when absent or null. Another kind
// throws FormatError.
int64_t missedCountOf(const Json& answer);

}  // namespace plimo
