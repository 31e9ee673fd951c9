#pragma once

// The status of a plan item. The declaration order is the index; the names are the wire names.

#include <optional>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

enum class PlanStatus { pending, doing, review, deployed, done, cancelled };

// The status whose name equals the value exactly ("Done" is none); none for anything else,
// including values that are not text.
std::optional<PlanStatus> parsePlanStatus(const Json& value);
std::optional<PlanStatus> parsePlanStatus(std::string_view name);

// The wire name of a status.
std::string_view planStatusName(PlanStatus status);

// `done` and `cancelled` are finished; the other four are open.
bool isOpenStatus(PlanStatus status);

}  // namespace plimo
