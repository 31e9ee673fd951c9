#pragma once

// The answer of clearing a chat's history.

#include <cstdint>

#include "app/kit/json_read.h"

namespace plimo {

struct ClearReply {
  bool pending = false;  // the server finishes the clearing later
  int64_t upto = 0;      // the newest message id that was cleared

  // "pending" counts when exactly true; "upto" must be an integer when present, and the requested id
  // stands in when it is absent or null. Throws FormatError.
  static ClearReply fromJson(const Json& value, int64_t requestedUpto);

  friend bool operator==(const ClearReply&, const ClearReply&) = default;
};

}  // namespace plimo
