#include "app/turn_ticket.h"

#include <cmath>

#include "app/kit/json_read.h"

namespace plimo {

TurnTicket TurnTicket::fromJson(const Json& value, int64_t nowMs) {
  TurnTicket ticket;
  const Json& servers = kit::memberOrNull(value, "ice_servers");
  if (servers.is_array()) {
    for (const Json& entry : servers) {
      if (entry.is_object()) ticket.iceServers.push_back(entry);
    }
  }
  std::optional<Instant> expiry;
  if (std::optional<double> at = kit::finiteNumber(kit::memberOrNull(value, "expires_at"))) {
    expiry = instantFromRealSeconds(*at);
  } else {
    double ttl = kit::finiteNumber(kit::memberOrNull(value, "ttl")).value_or(double(kDefaultTtlSeconds));
    // Out-of-range figures are refused by the conversion below rather than overflowing.
    double ms = static_cast<double>(nowMs) + std::round(ttl * 1000.0);
    if (std::fabs(ms) < static_cast<double>(kMaxInstantMs)) expiry = instantFromMs(static_cast<int64_t>(ms));
  }
  // An expiry outside every real date counts as already expired: the caller fetches again.
  ticket.expiresAt = expiry.value_or(Instant(std::chrono::milliseconds(nowMs)));
  return ticket;
}

}  // namespace plimo
