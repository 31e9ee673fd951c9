#pragma once

// Deleting stored files: the filter of a delete by filter, its answer, and the refusal when the
// filter no longer matches the number of files the client expected.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct StorageFilter {
  std::optional<std::string> category;
  std::optional<int64_t> chat;
  int64_t olderThan = 0;  // seconds; 0 means any age

  // {"category"?, "chat"?, "older_than"}: unset members are left out.
  Json toJson() const;
  friend bool operator==(const StorageFilter&, const StorageFilter&) = default;
};

struct StorageDeleteResult {
  int64_t deleted = 0;
  int64_t freed = 0;
  // Ids that could not be deleted; a single value that is not a list is a list of one.
  std::vector<Json> missed;
  // One entry per deleted file whose space stays in use because a recipient still holds it.
  std::vector<std::string> kept;

  static StorageDeleteResult fromJson(const Json& value);
  friend bool operator==(const StorageDeleteResult&, const StorageDeleteResult&) = default;
};

// A delete answered 409: the files changed since the client counted them.
class StorageCountChanged : public std::runtime_error {
 public:
  StorageCountChanged() : std::runtime_error("storage count changed") {}
};

}  // namespace plimo
