#pragma once

// Relay (TURN) credentials for calls and rooms: the ICE server objects as the server gives them,
// and when they run out.

#include <cstdint>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct TurnTicket {
  static constexpr int64_t kDefaultTtlSeconds = 600;

  std::vector<Json> iceServers;  // the entries of "ice_servers" that are objects, unchanged
  Instant expiresAt{};

  // The expiry is "expires_at" (seconds, rounded to the millisecond) when it is a number, else
  // `nowMs` plus "ttl" rounded to whole seconds (600 when absent or null). Throws FormatError when
  // "ice_servers" is present but not a list or "ttl" present but not a number.
  static TurnTicket fromJson(const Json& value, int64_t nowMs);

  friend bool operator==(const TurnTicket&, const TurnTicket&) = default;
};

}  // namespace plimo
