/*
 * Converts a plan card reference to and from JSON; reading looks at two members and ignores the
 * rest, so writing back does not restore extra members.
 */
#include "app/records/plan_card_ref.h"

#include "app/kit/json_read.h"

namespace plimo {

std::optional<PlanCardRef> PlanCardRef::tryParse(const Json& value) {
  if (kit::asString(kit::memberOrNull(value, "type")) != "plan") return std::nullopt;
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "plan_id"));
  if (!id) return std::nullopt;
  return PlanCardRef{std::move(*id)};
}

Json PlanCardRef::toJson() const {
  Json out = Json::object();
  out["type"] = "plan";
  out["plan_id"] = planId;
  return out;
}

}  // namespace plimo
