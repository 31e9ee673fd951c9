#pragma once

// One group call room session of the call history. Read only; never written back.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct RoomLogEntry {
  std::string id;  // the room session id ("gc_" and 32 lower-case hexadecimal digits)
  std::string title;
  std::optional<int64_t> groupId;
  bool missed = false;
  Instant startedAt{};   // yearZeroLocal() when the entry carries no time
  int64_t duration = 0;  // whole seconds
  int64_t people = 0;

  // None unless an object whose "id" is a room session id and whose "room_id" is a room id. Never
  // fails.
  static std::optional<RoomLogEntry> tryParse(const Json& value);

  friend bool operator==(const RoomLogEntry&, const RoomLogEntry&) = default;
};

}  // namespace plimo
