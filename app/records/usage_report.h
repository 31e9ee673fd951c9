#pragma once

// The usage report of a bot chat: which provider the bot uses, the plan, a status and the quota
// windows. Times on the usage card are measured against the server's clock carried forward by the
// device's monotonic time, so a wrong device clock does not move them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct UsageWindow {
  std::string label;
  double usedPercent = 0;  // 0 to 100
  std::optional<Instant> resetsAt;
  std::string note;

  // None unless an object with a text "label" and a number "used_percent". Throws FormatError when
  // "resets_at" lies beyond the dates an instant can hold.
  static std::optional<UsageWindow> tryParse(const Json& value);

  friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

struct BotUsage {
  std::string provider;
  std::string plan;
  std::string account;
  std::string status = "ok";
  std::string note;
  std::vector<UsageWindow> windows;
  Instant updatedAt{};

  // None unless an object with a text "provider" and an integer "updated_at". Throws FormatError
  // when a time lies beyond the dates an instant can hold.
  static std::optional<BotUsage> tryParse(const Json& value);

  friend bool operator==(const BotUsage&, const BotUsage&) = default;
};

struct UsageReport {
  std::optional<BotUsage> usage;  // none: the card stays hidden
  int64_t serverNow = 0;          // seconds since the epoch
  int64_t receivedAtMs = 0;       // the device's monotonic time when the report was read

  // "now" falls back to the device's wall time in whole seconds when it is not an integer. Throws
  // FormatError when any time of the answer lies beyond the dates an instant can hold: such an
  // answer is unreadable, and a reader keeps its previous report.
  static UsageReport fromJson(const Json& value, const async::Clock& clock);

  // The server's time now: serverNow plus what passed on the device since the report was read.
  Instant now(const async::Clock& clock) const;

  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

}  // namespace plimo
