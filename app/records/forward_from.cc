/*
 * Reads and writes a forwarded message's origin and picks the name to show for it.
 */
#include "app/records/forward_from.h"

#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"

namespace plimo {

std::optional<ForwardFrom> ForwardFrom::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  ForwardFrom from;
  from.id = kit::truncatedInt(kit::memberOrNull(value, "id"));
  from.name = kit::stringOr(value, "name");
  from.kind = kit::stringOr(value, "kind");
  // Zero or a negative number counts as no date, and so does a value beyond the range of an
  // instant.
  if (std::optional<double> seconds = kit::finiteNumber(kit::memberOrNull(value, "date")); seconds && *seconds > 0) {
    from.date = instantFromRealSeconds(*seconds);
  }
  from.deleted = kit::flag(value, "deleted");
  return from;
}

Json ForwardFrom::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["kind"] = kind;
  // The fraction of a second is not written, so such a date does not read back equal.
  if (date) out["date"] = wholeSeconds(*date);
  if (deleted) out["deleted"] = true;
  return out;
}

// Only the shown text changes; the stored name is kept and still written.
std::string ForwardFrom::shownName() const {
  return deleted ? std::string(tr("Tài khoản đã xoá")) : name;
}

}  // namespace plimo
