#pragma once

// One row of the one-to-one call history.

#include <cstdint>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/instant.h"

namespace plimo {

struct CallLogEntry {
  std::string id;
  BotInfo peer;  // a person profile
  bool incoming = false;
  bool video = false;
  std::string outcome = "failed";
  Instant startedAt{};   // the epoch when the row carries no time
  int64_t duration = 0;  // whole seconds

  // Strict: "id" must be text and "peer" an object; "outcome" text, "started_at" and "duration"
  // numbers, each absent or null giving its default; another kind throws FormatError.
  static CallLogEntry fromJson(const Json& value);

  friend bool operator==(const CallLogEntry&, const CallLogEntry&) = default;
};

}  // namespace plimo
