#pragma once

// One page of the account's stored files, as the storage file browser lists them. Read strictly.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct StorageItem {
  std::string fileId;
  int64_t chatId = 0;
  std::string category;  // one of the storage category keys
  std::string name;
  int64_t size = 0;
  Instant date{};  // the sending time, to the millisecond
  bool thumb = false;
  int64_t duration = 0;  // seconds
  std::string sender;
  std::string home;  // origin of the server holding the file; "" is the home server
  int64_t width = 0;
  int64_t height = 0;
  // Each true only for the JSON literal true.
  bool heldBy = false;
  bool dropped = false;
  bool fromStranger = false;  // its thumbnail is never fetched

  // Removed by the user but still held by someone else: it counts on the user's storage, and it can
  // not be picked for a delete.
  bool kept() const { return heldBy && dropped; }

  static StorageItem fromJson(const Json& value);
  friend bool operator==(const StorageItem&, const StorageItem&) = default;
};

struct StoragePage {
  std::vector<StorageItem> items;
  std::optional<std::string> next;  // none on the last page
  std::vector<int64_t> partial;

  static StoragePage fromJson(const Json& value);
  friend bool operator==(const StoragePage&, const StoragePage&) = default;
};

}  // namespace plimo
