#pragma once

// Who has seen a group message.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct SeenEntry {
  int64_t id = 0;
  std::string username;
  std::string name;
  std::string avatar;

  friend bool operator==(const SeenEntry&, const SeenEntry&) = default;
};

struct SeenBy {
  std::vector<SeenEntry> entries;

  // Never fails: "seen" counts when it is a list; an entry is taken when it is an object with an
  // integer "id", and its texts fall back to "".
  static SeenBy fromJson(const Json& value);

  friend bool operator==(const SeenBy&, const SeenBy&) = default;
};

}  // namespace plimo
