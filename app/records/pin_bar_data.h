#pragma once

// The pin-bar answer of an opened chat: the pin bar itself, the chat's plan and when the user hid
// the plan's row.

#include <optional>

#include "app/kit/json_read.h"
#include "app/records/chat_plan.h"
#include "app/records/pin_snapshot.h"

namespace plimo {

struct PinBarData : PinSnapshot {
  std::optional<ChatPlan> plan;  // none when absent or invalid
  double hiddenAt = 0;           // seconds since the epoch; 0 when the plan row is not hidden

  // "pins" must be an object (else FormatError) and is read as a PinSnapshot; "plan" with
  // ChatPlan::tryParse; "hidden_at" when it is a number.
  static PinBarData fromJson(const Json& value);

  friend bool operator==(const PinBarData&, const PinBarData&) = default;
};

}  // namespace plimo
