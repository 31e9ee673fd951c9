/*
 * Turns a JSON object into a token record, or into none when i or o is absent or a number it reads
 * is malformed or out of range, so a caller never gets a half-read record.
 */
#include "app/job_tokens.h"

#include <string_view>

#include "app/json_values.h"

namespace plimo {

namespace {

constexpr int64_t kMaxTokens = 10'000'000'000'000;  // 10^13
constexpr int64_t kMaxCalls = 10'000'000;           // 10^7
constexpr int64_t kMaxTime = int64_t{1} << 40;

}  // namespace

std::optional<JobTokens> JobTokens::fromJson(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<int64_t> i = intWithin(memberOrNull(value, "i"), 0, kMaxTokens);
  std::optional<int64_t> o = intWithin(memberOrNull(value, "o"), 0, kMaxTokens);
  if (!i || !o) return std::nullopt;
  JobTokens t;
  t.i = *i;
  t.o = *o;
  // One flag gathers the six reads below; it has to be tested because value_or(0) makes a
  // malformed n look like an absent one.
  bool ok = true;
  t.cr = presentIntWithin(value, "cr", kMaxTokens, ok);
  t.cw = presentIntWithin(value, "cw", kMaxTokens, ok);
  t.r = presentIntWithin(value, "r", kMaxTokens, ok);
  t.n = presentIntWithin(value, "n", kMaxCalls, ok).value_or(0);
  t.at = presentIntWithin(value, "at", kMaxTime, ok);
  t.sub = presentIntWithin(value, "sub", kMaxCalls, ok).value_or(0);
  if (!ok) return std::nullopt;
  t.mid = kit::stringOr(value, "mid");
  t.eff = kit::stringOr(value, "eff");
  return t;
}

}  // namespace plimo
