#pragma once

// The sync position of one server origin: the origin's epoch and its event counter "pts".

#include <cstdint>
#include <string>

namespace plimo {

struct SyncMark {
  std::string epoch;
  int64_t pts = 0;

  friend bool operator==(const SyncMark&, const SyncMark&) = default;
};

}  // namespace plimo
