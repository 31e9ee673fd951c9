#pragma once

// The saved-messages chat's part of a sync difference.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_message.h"

namespace plimo {

struct SavedDiff {
  std::vector<ChatMessage> messages;  // new or changed saved messages
  std::vector<int64_t> deleted;       // ids that no longer exist
  bool tooLong = false;               // the change set was too long to list in full
  bool known = false;                 // with tooLong: the stored history is still usable
  std::vector<int64_t> stale;         // with tooLong: ids the device must drop
  std::optional<ChatMessage> lastMessage;

  // Strict: a list that is present and not null must be a list; a message entry must be a message
  // object; a "deleted" or "stale" entry must be an object with an integer "id"; "last_message",
  // when present and not null, must be a message object. Anything else throws FormatError.
  static SavedDiff fromJson(const Json& value);

  friend bool operator==(const SavedDiff&, const SavedDiff&) = default;
};

}  // namespace plimo
