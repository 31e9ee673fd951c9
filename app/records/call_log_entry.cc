/*
 * Reads a call history row, throwing FormatError on a malformed id, peer, outcome, time or
 * duration where CallLine would fall back or drop the entry. The direction stays lenient: anything
 * but "in" means outgoing.
 */
#include "app/records/call_log_entry.h"

#include <cmath>

#include "app/kit/json_read.h"

namespace plimo {

CallLogEntry CallLogEntry::fromJson(const Json& value) {
  kit::expectObject(value, "call");
  CallLogEntry entry;
  entry.id = kit::reqString(value, "id");
  entry.peer = BotInfo::fromPerson(kit::reqObject(value, "peer"));
  entry.incoming = kit::asString(kit::memberOrNull(value, "direction")) == "in";
  entry.video = kit::flag(value, "video");
  entry.outcome = kit::optString(value, "outcome").value_or("failed");
  if (std::optional<double> started = kit::optNumber(value, "started_at")) {
    std::optional<Instant> at = instantFromRealSeconds(*started);
    if (!at) throw FormatError("started_at: out of range");
    entry.startedAt = *at;
  }
  if (std::optional<double> duration = kit::optNumber(value, "duration")) {
    // std::round rounds halves away from zero; the range check keeps the conversion defined.
    double whole = std::round(*duration);
    // 9.2e18 sits just under 2^63, about 9.22e18, so a value that passes fits int64_t. Rounding
    // differs from CallLine: 2.5 seconds becomes 3 here and 2 there.
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) throw FormatError("duration: out of range");
    entry.duration = static_cast<int64_t>(whole);
  }
  return entry;
}

}  // namespace plimo
