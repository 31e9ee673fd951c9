#pragma once

// The read marks of one chat.

#include <cstdint>

#include "app/kit/json_read.h"

namespace plimo {

struct ReadState {
  int64_t readId = 0;     // newest message the user has read
  int64_t botReadId = 0;  // newest of the user's messages the other side has read
  int64_t unread = 0;

  // From an object's top-level "read_id", "bot_read_id" and "unread": absent or null gives 0, a
  // present value that is not an integer throws FormatError.
  static ReadState fromJson(const Json& value);
  // "read_id", "bot_read_id", "unread".
  Json toJson() const;

  friend bool operator==(const ReadState&, const ReadState&) = default;
};

}  // namespace plimo
