#pragma once

// The call entry a chat message carries: one call between the two people of a chat.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct CallLine {
  std::string id;
  bool incoming = false;  // "direction" "in"; otherwise outgoing
  bool video = false;
  std::string outcome = "failed";  // "answered", "missed", "declined", ... as the server names it
  int64_t duration = 0;            // talk time, whole seconds

  // None unless the value is an object whose "id" is text. A fractional "duration" is cut toward
  // zero; anything that is not a number gives 0.
  static std::optional<CallLine> tryParse(const Json& value);
  // Keys in the order "id", "video", "direction", "outcome", "duration".
  Json toJson() const;

  friend bool operator==(const CallLine&, const CallLine&) = default;
};

}  // namespace plimo
