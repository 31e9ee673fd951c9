/*
 * Reads a job's token counts from JSON, with a fixed upper limit for each number. The numbers
 * decide whether there is a result at all; the two labels are read last and cannot make it fail.
 */
#include "app/records/job_tokens.h"

#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

namespace {

constexpr int64_t kMaxTokens = 10'000'000'000'000;  // 10^13
constexpr int64_t kMaxCalls = 10'000'000;           // 10^7
constexpr int64_t kMaxTime = int64_t{1} << 40;

}  // namespace

std::optional<JobTokens> JobTokens::fromJson(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<int64_t> i = kit::intWithin(kit::memberOrNull(value, "i"), 0, kMaxTokens);
  std::optional<int64_t> o = kit::intWithin(kit::memberOrNull(value, "o"), 0, kMaxTokens);
  if (!i || !o) return std::nullopt;
  JobTokens t;
  t.i = *i;
  t.o = *o;
  // Collects the failures of the six optional numbers, tested once after them.
  bool ok = true;
  t.cr = kit::presentIntWithin(value, "cr", kMaxTokens, ok);
  t.cw = kit::presentIntWithin(value, "cw", kMaxTokens, ok);
  t.r = kit::presentIntWithin(value, "r", kMaxTokens, ok);
  // An absent call count becomes 0, whereas cr, cw, r and at stay none, which keeps "not reported"
  // apart from a reported zero.
  t.n = kit::presentIntWithin(value, "n", kMaxCalls, ok).value_or(0);
  t.at = kit::presentIntWithin(value, "at", kMaxTime, ok);
  t.sub = kit::presentIntWithin(value, "sub", kMaxCalls, ok).value_or(0);
  if (!ok) return std::nullopt;
  t.mid = kit::stringOr(value, "mid");
  t.eff = kit::stringOr(value, "eff");
  return t;
}

}  // namespace plimo
