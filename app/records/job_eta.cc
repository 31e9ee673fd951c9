/*
 * Reads a job's time estimate from JSON in stages: mode and time first, then the optional numbers,
 * then the rules that tie them together, then the texts and the step pair. The first failed rule
 * returns none, so a caller never gets a half-filled estimate.
 */
#include "app/records/job_eta.h"

#include <array>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/kit/text.h"

namespace plimo {

namespace {

// 2^40 is 1,099,511,627,776 seconds, below the 8,640,000,000,000 that an Instant of the records
// may reach.
constexpr int64_t kMaxTime = int64_t{1} << 40;
constexpr int64_t kMaxDuration = 2'592'000;  // 30 days
constexpr int64_t kMaxWait = 604'800;        // 7 days
constexpr int64_t kMaxSimilar = 10'000;
constexpr int64_t kMaxStep = 999;
constexpr size_t kMaxWhy = 80;

constexpr std::array<std::string_view, 5> kModes = {"range", "before", "wait", "late", "run"};
constexpr std::array<std::string_view, 4> kSources = {"hist", "hist+step", "hist+hint", "hint"};

// Exact, case-sensitive match. N is a parameter so that lists of different lengths can share the
// search.
template <size_t N>
bool oneOf(const std::array<std::string_view, N>& names, const std::string& value) {
  for (std::string_view name : names) {
    if (name == value) return true;
  }
  return false;
}

}  // namespace

std::optional<JobEta> JobEta::fromJson(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  JobEta eta;
  std::optional<std::string> mode = kit::asString(kit::memberOrNull(value, "m"));
  if (!mode || !oneOf(kModes, *mode)) return std::nullopt;
  eta.mode = std::move(*mode);
  std::optional<int64_t> at = kit::intWithin(kit::memberOrNull(value, "at"), 0, kMaxTime);
  if (!at) return std::nullopt;
  eta.at = *at;

  // Shared by the reads below: a malformed member clears it, and it is tested once after the last
  // read. Until then the fields must not be relied on.
  bool ok = true;
  eta.a = kit::presentIntWithin(value, "a", kMaxTime, ok);
  eta.c = kit::presentIntWithin(value, "c", kMaxTime, ok);
  eta.b = kit::presentIntWithin(value, "b", kMaxTime, ok);
  eta.typ = kit::presentIntWithin(value, "typ", kMaxDuration, ok);
  eta.tl = kit::presentIntWithin(value, "tl", kMaxDuration, ok);
  eta.th = kit::presentIntWithin(value, "th", kMaxDuration, ok);
  eta.wait = kit::presentIntWithin(value, "wait", kMaxWait, ok);
  eta.n = kit::presentIntWithin(value, "n", kMaxSimilar, ok).value_or(0);
  if (!ok) return std::nullopt;

  // The presence tests come first because the comparisons dereference. Equal times pass: 100, 150,
  // 150 is a full range, while 100, 90, 150 is not.
  const bool fullRange = eta.a && eta.c && eta.b && *eta.a <= *eta.c && *eta.c <= *eta.b;
  const bool upperOnly = eta.b && !eta.a && !eta.c;
  const bool noTimes = !eta.a && !eta.c && !eta.b;
  if (eta.mode == "range" && !fullRange) return std::nullopt;
  if (eta.mode == "before" && !upperOnly) return std::nullopt;
  // A wait needs a length above 0. Finish times are optional here, but only in the two shapes
  // above: a and b without c is refused.
  if (eta.mode == "wait") {
    if (!eta.wait || *eta.wait == 0) return std::nullopt;
    if (!noTimes && !fullRange && !upperOnly) return std::nullopt;
  }
  if ((eta.mode == "late" || eta.mode == "run") && !noTimes) return std::nullopt;

  // Must precede the next two tests, which dereference typ without checking it.
  if ((eta.tl || eta.th) && !eta.typ) return std::nullopt;
  if (eta.tl && *eta.tl > *eta.typ) return std::nullopt;
  if (eta.th && *eta.typ > *eta.th) return std::nullopt;

  // An absent "src" keeps the default "hist"; a present one must be text from the list.
  if (const Json* src = kit::member(value, "src")) {
    if (!src->is_string() || !oneOf(kSources, src->get_ref<const std::string&>())) return std::nullopt;
    eta.src = src->get<std::string>();
  }
  if (const Json* why = kit::member(value, "why")) {
    if (!why->is_string()) return std::nullopt;
    const std::string& text = why->get_ref<const std::string&>();
    // Counts code points rather than bytes, so accented letters do not use up the limit faster.
    if (kit::codePointCount(text) > kMaxWhy) return std::nullopt;
    eta.why = text;
  }
  if (const Json* step = kit::member(value, "step")) {
    // Exactly two integers, the first no larger than the second: [3, 5] and [5, 5] pass, [6, 5]
    // gives none.
    if (!step->is_array() || step->size() != 2) return std::nullopt;
    std::optional<int64_t> current = kit::intWithin((*step)[0], 0, kMaxStep);
    std::optional<int64_t> total = kit::intWithin((*step)[1], 0, kMaxStep);
    if (!current || !total || *current > *total) return std::nullopt;
    eta.step = std::make_pair(*current, *total);
  }
  return eta;
}

}  // namespace plimo
