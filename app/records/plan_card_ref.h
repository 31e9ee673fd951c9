#pragma once

// The plan card a bot message shows: a reference to one of the bot's plans.

#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct PlanCardRef {
  std::string planId;  // compared as is with the chat plan's id

  // A card when the value is an object whose "type" is exactly "plan" and whose "plan_id" is text.
  static std::optional<PlanCardRef> tryParse(const Json& value);
  // Exactly {"type": "plan", "plan_id": id}.
  Json toJson() const;

  friend bool operator==(const PlanCardRef&, const PlanCardRef&) = default;
};

}  // namespace plimo
