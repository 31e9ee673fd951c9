#include "app/records/turn_ticket.h"

#include <cmath>

#include "app/kit/json_read.h"

namespace plimo {

TurnTicket TurnTicket::fromJson(const Json& value, int64_t nowMs) {
  TurnTicket ticket;
  if (const Json* servers = kit::optArray(value, "ice_servers")) {
    for (const Json& entry : *servers) {
      if (entry.is_object()) ticket.iceServers.push_back(entry);
    }
  }
  // Read before the choice below: a mistyped lifetime fails the answer even when an expiry is given.
  std::optional<double> ttl = kit::optNumber(value, "ttl");
  std::optional<Instant> expiry;
  if (std::optional<double> at = kit::finiteNumber(kit::memberOrNull(value, "expires_at"))) {
    expiry = instantFromRealSeconds(*at);
  } else {
    // The lifetime counts in whole seconds; out-of-range figures are refused by the conversion below
    // rather than overflowing.
    double ms = static_cast<double>(nowMs) + std::round(ttl.value_or(double(kDefaultTtlSeconds))) * 1000.0;
    if (std::fabs(ms) < static_cast<double>(kMaxInstantMs)) expiry = instantFromMs(static_cast<int64_t>(ms));
  }
  // An expiry outside every real date counts as already expired: the caller fetches again.
  ticket.expiresAt = expiry.value_or(Instant(std::chrono::milliseconds(nowMs)));
  return ticket;
}

}  // namespace plimo
