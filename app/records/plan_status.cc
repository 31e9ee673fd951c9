/*
 * Maps plan statuses to and from their wire names through one table, and tells open statuses from
 * finished ones.
 */
#include "app/records/plan_status.h"

#include <array>

namespace plimo {

namespace {
// The position is the enum value, since both directions cast between them: reordering either side
// alone would swap names.
constexpr std::array<std::string_view, 6> kNames = {"pending", "doing", "review", "deployed", "done",
                                                    "cancelled"};
}  // namespace

std::optional<PlanStatus> parsePlanStatus(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<PlanStatus>(i);
  }
  return std::nullopt;
}

std::optional<PlanStatus> parsePlanStatus(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parsePlanStatus(std::string_view(value.get_ref<const std::string&>()));
}

// A value outside the enumerators makes at() throw std::out_of_range.
std::string_view planStatusName(PlanStatus status) { return kNames.at(static_cast<size_t>(status)); }

bool isOpenStatus(PlanStatus status) {
  return status != PlanStatus::done && status != PlanStatus::cancelled;
}

}  // namespace plimo
