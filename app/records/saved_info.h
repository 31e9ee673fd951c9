#pragma once

// The summary of the saved-messages chat.

#include <cstdint>
#include <optional>

#include "app/kit/json_read.h"
#include "app/records/chat_message.h"

namespace plimo {

struct SavedInfo {
  int64_t count = 0;  // messages in the saved chat
  int64_t bytes = 0;  // sum of the sizes of their files
  std::optional<ChatMessage> lastMessage;

  // "count" and "bytes": absent or null gives 0, another non-integer throws FormatError;
  // "last_message" is read when it is an object (a malformed message throws), else none.
  static SavedInfo fromJson(const Json& value);

  friend bool operator==(const SavedInfo&, const SavedInfo&) = default;
};

}  // namespace plimo
