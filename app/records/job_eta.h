#pragma once

// A bot job's time estimate, as the server computes it. Read only, and only when the whole estimate
// is consistent: one malformed member makes it none.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/kit/json_read.h"

namespace plimo {

struct JobEta {
  // "range" (finish around c, between a and b), "before" (before b), "wait" (waiting about `wait`
  // seconds), "late" (taking longer than usual) or "run" (no finish time estimated).
  std::string mode;
  std::optional<int64_t> c;  // expected finish, seconds since the epoch
  std::optional<int64_t> a;  // earliest finish
  std::optional<int64_t> b;  // latest finish
  std::optional<int64_t> typ;   // usual run time of such a job, seconds
  std::optional<int64_t> tl;    // its usual low
  std::optional<int64_t> th;    // its usual high
  std::optional<int64_t> wait;  // expected wait, seconds
  int64_t at = 0;               // when the estimate was made, seconds since the epoch
  int64_t n = 0;                // similar earlier jobs the estimate rests on
  std::string src = "hist";     // "hist", "hist+step", "hist+hint" or "hint"
  std::string why;              // short reason, at most 80 code points
  std::optional<std::pair<int64_t, int64_t>> step;  // (current step, number of steps)

  // None unless the value is an object with a valid mode and "at", every present member (null counts
  // as present, and malformed) is in range, and the finish times fit the mode.
  static std::optional<JobEta> fromJson(const Json& value);

  friend bool operator==(const JobEta&, const JobEta&) = default;
};

}  // namespace plimo
