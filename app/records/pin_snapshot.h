#pragma once

// A chat's pin bar: the pins shown above the messages and the "remember" counters of the chat's bot.
// The live "pins" frame is itself a pin-bar object, so the reader never fails: a malformed pin is
// dropped and malformed counters read as their defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct PinEntry {
  int64_t messageId = 0;
  bool remember = false;  // the bot keeps this pin in mind
  std::string preview;    // one-line preview of the pinned message
  std::string kind = "text";

  // None unless the value is an object whose "message_id" is an integer and whose "pinned_at" is a
  // number (its value is not kept).
  static std::optional<PinEntry> tryParse(const Json& value);

  friend bool operator==(const PinEntry&, const PinEntry&) = default;
};

struct PinSnapshot {
  int64_t total = 0;  // pins of the chat; the bar may show fewer
  std::string etag;
  int64_t rememberCount = 0;
  int64_t rememberChars = 0;
  std::vector<PinEntry> pins;

  static PinSnapshot fromJson(const Json& value);

  bool isPinned(int64_t messageId) const;
  // The first pin of this message, or nullptr. Valid while the snapshot is unchanged.
  const PinEntry* entry(int64_t messageId) const;

  friend bool operator==(const PinSnapshot&, const PinSnapshot&) = default;
};

}  // namespace plimo
