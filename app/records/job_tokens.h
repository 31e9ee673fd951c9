#pragma once

// A bot job's token counts. Read only, and only when every present member is in range.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct JobTokens {
  int64_t i = 0;               // input tokens, cache reads included
  int64_t o = 0;               // output tokens, thinking included
  int64_t n = 0;               // model calls
  std::optional<int64_t> cr;   // cache-read tokens
  std::optional<int64_t> cw;   // cache-write tokens
  std::optional<int64_t> r;    // thinking tokens
  std::optional<int64_t> at;   // when the counts were taken, seconds since the epoch
  std::string mid;             // model name to show
  std::string eff;             // second label shown after the model name
  int64_t sub = 0;             // sub-agents on the same model

  // None unless the value is an object with "i" and "o" in range and every other present numeric
  // member (null counts as present, and malformed) in range. "mid" and "eff" that are not text are "".
  static std::optional<JobTokens> fromJson(const Json& value);

  friend bool operator==(const JobTokens&, const JobTokens&) = default;
};

}  // namespace plimo
