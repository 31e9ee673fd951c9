/*
 * Turns the privacy choices into JSON and back. Reading starts from a default-constructed value
 * and passes each text member's own default as the fallback, so those defaults are set in the
 * struct alone; texts are taken without checking them against known choices.
 */
#include "app/records/privacy.h"

namespace plimo {

Privacy Privacy::fromJson(const Json& value) {
  Privacy p;
  if (!kit::isObject(value)) return p;
  p.find = kit::stringOr(value, "find", p.find);
  p.message = kit::stringOr(value, "message", p.message);
  p.call = kit::stringOr(value, "call", p.call);
  p.p2p = kit::stringOr(value, "p2p", p.p2p);
  p.lastSeen = kit::stringOr(value, "last_seen", p.lastSeen);
  p.readReceipts = kit::boolOr(value, "read_receipts", true);
  p.avatar = kit::stringOr(value, "avatar", p.avatar);
  return p;
}

Json Privacy::toJson() const {
  Json out = Json::object();
  out["find"] = find;
  out["message"] = message;
  out["call"] = call;
  out["p2p"] = p2p;
  out["last_seen"] = lastSeen;
  out["read_receipts"] = readReceipts;
  out["avatar"] = avatar;
  return out;
}

}  // namespace plimo
