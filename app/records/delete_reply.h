#pragma once

// The answer of deleting messages.

#include <cstdint>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct DeleteReply {
  std::vector<int64_t> deleted;
  std::vector<int64_t> gone;  // messages that no longer existed

  // Strict: "deleted" and "gone" must both be lists of integers; throws FormatError.
  static DeleteReply fromJson(const Json& value);

  friend bool operator==(const DeleteReply&, const DeleteReply&) = default;
};

}  // namespace plimo
