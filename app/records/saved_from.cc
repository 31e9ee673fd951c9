/*
 * Reads, writes and names the origin of a saved message. Reading mixes two degrees of strictness:
 * the two ids tolerate a wrong kind, while the texts and the date throw.
 */
#include "app/records/saved_from.h"

#include <optional>

#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"

namespace plimo {

SavedFrom SavedFrom::fromJson(const Json& value) {
  kit::expectObject(value, "saved_from");
  SavedFrom from;
  from.chat = kit::asInt(kit::memberOrNull(value, "chat")).value_or(0);
  from.kind = kit::optString(value, "kind").value_or("");
  from.name = kit::optString(value, "name").value_or("");
  from.avatar = kit::optString(value, "avatar").value_or("");
  from.mid = kit::asInt(kit::memberOrNull(value, "mid")).value_or(0);
  // A missing date counts as 0 seconds and is accepted; the check below concerns only numbers that
  // do not convert to an instant.
  std::optional<Instant> date = instantFromSeconds(kit::optInt(value, "date").value_or(0));
  if (!date) throw FormatError("date: out of range");
  from.date = *date;
  from.sender = kit::optString(value, "sender").value_or("");
  from.senderName = kit::optString(value, "sender_name").value_or("");
  from.deleted = kit::flag(value, "deleted");
  return from;
}

Json SavedFrom::toJson() const {
  Json out = Json::object();
  out["chat"] = chat;
  out["kind"] = kind;
  out["name"] = name;
  out["avatar"] = avatar;
  out["mid"] = mid;
  out["date"] = wholeSeconds(date);
  out["sender"] = sender;
  out["sender_name"] = senderName;
  if (deleted) out["deleted"] = true;
  return out;
}

// Only the displayed text changes: name keeps its value, and toJson still writes it for a deleted
// origin.
std::string SavedFrom::shownName() const {
  return deleted ? std::string(tr("Tài khoản đã xoá")) : name;
}

}  // namespace plimo
