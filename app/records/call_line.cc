/*
 * Converts a message's call entry between JSON and CallLine; without a text id the entry is
 * dropped, while bad values elsewhere become defaults.
 */
#include "app/records/call_line.h"

#include "app/kit/json_read.h"

namespace plimo {

std::optional<CallLine> CallLine::tryParse(const Json& value) {
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "id"));
  if (!id) return std::nullopt;
  CallLine line;
  line.id = std::move(*id);
  // Comparing the optional with "in" is false for a missing or non-text direction, so such a call
  // counts as outgoing.
  line.incoming = kit::asString(kit::memberOrNull(value, "direction")) == "in";
  line.video = kit::flag(value, "video");
  line.outcome = kit::stringOr(value, "outcome", "failed");
  line.duration = kit::truncatedInt(kit::memberOrNull(value, "duration"));
  return line;
}

Json CallLine::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["video"] = video;
  out["direction"] = incoming ? "in" : "out";
  out["outcome"] = outcome;
  out["duration"] = duration;
  return out;
}

}  // namespace plimo
