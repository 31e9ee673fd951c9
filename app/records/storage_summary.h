#pragma once

// The account's server storage in use: per file kind and per chat. Read strictly: a missing or
// mistyped required member fails the whole reading (FormatError), and the call counts as failed.

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

// The usage of one file kind ("photo", "video", "file", "audio", "voice" or "other").
struct StorageCategory {
  std::string key;
  int64_t bytes = 0;
  int64_t count = 0;
  // Files the user removed that someone else still holds, and their bytes; 0 unless integers.
  int64_t keptCount = 0;
  int64_t keptBytes = 0;

  static StorageCategory fromJson(const Json& value);
  friend bool operator==(const StorageCategory&, const StorageCategory&) = default;
};

// The usage of one chat.
struct StorageChat {
  int64_t chatId = 0;
  std::string type;  // "saved" for the saved-messages chat, "group" for a group
  std::string title;
  int64_t bytes = 0;
  int64_t count = 0;
  int64_t byMe = 0;
  int64_t byBot = 0;
  std::string chatKind;  // "person" for a chat with a person
  int64_t keptCount = 0;
  int64_t keptBytes = 0;

  bool isPerson() const { return chatKind == "person"; }

  static StorageChat fromJson(const Json& value);
  friend bool operator==(const StorageChat&, const StorageChat&) = default;
};

struct StorageSummary {
  int64_t used = 0;
  int64_t quota = 0;
  int64_t free = 0;
  double pct = 0;
  std::vector<StorageCategory> categories;
  std::vector<StorageChat> chats;
  // Non-empty when the service could not gather every regional total.
  std::vector<int64_t> partial;

  // Sums over the categories.
  int64_t count() const;
  int64_t filteredBytes() const;
  int64_t keptCount() const;
  int64_t keptBytes() const;

  static StorageSummary fromJson(const Json& value);
  friend bool operator==(const StorageSummary&, const StorageSummary&) = default;
};

namespace storage_detail {
// "partial": absent or null gives an empty list, anything else must be a list of integers.
std::vector<int64_t> partialOf(const Json& value);
}  // namespace storage_detail

}  // namespace plimo
