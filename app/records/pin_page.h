#pragma once

// One page of a chat's pin list with the limits of remembered pins. Strict: a member of the wrong
// kind fails the read with FormatError.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_message.h"
#include "app/records/instant.h"

namespace plimo {

struct PinListItem {
  ChatMessage message;
  bool pinnedByBot = false;
  Instant pinnedAt{};  // rounded to the millisecond
  bool remember = false;
  std::optional<int64_t> pinnedById;

  static PinListItem fromJson(const Json& value);

  friend bool operator==(const PinListItem&, const PinListItem&) = default;
};

struct PinPage {
  static constexpr int64_t kDefaultMaxCount = 10;
  static constexpr int64_t kDefaultMaxChars = 4000;

  int64_t total = 0;
  int64_t count = 0;  // remembered pins
  int64_t chars = 0;  // characters the remembered pins take
  int64_t maxCount = kDefaultMaxCount;
  int64_t maxChars = kDefaultMaxChars;
  std::vector<PinListItem> items;

  static PinPage fromJson(const Json& value);

  friend bool operator==(const PinPage&, const PinPage&) = default;
};

}  // namespace plimo
