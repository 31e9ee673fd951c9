/*
 * Reads a share link from JSON through small typed readers, one for each kind of value. Most of
 * them go through a shared lookup that makes a null member equal to an absent one, so either gives
 * the default: zero, empty text, no time or status off. A present value of the wrong kind is then
 * judged by its reader: integers, texts, times and the status throw, while counts quietly give
 * none. The number reader is also offered to other code, without that leniency for absent values.
 */
#include "app/records/share_link.h"

#include <cmath>

namespace plimo {

namespace {

// Seconds as the service writes dates can be far outside any real date; beyond ±10^13 s (past the
// year 300,000) a time is refused before it could overflow the microsecond count.
constexpr double kMaxSeconds = 1e13;
// Doubles below 2^63 in magnitude truncate into int64 without overflow.
constexpr double kIntLimit = 9223372036854775808.0;

const Json* present(const Json& object, const char* key) {
  const Json* value = kit::member(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Absence has to be tested here because shareWholeNumber throws for a missing or null member; a
// present value of any wrong kind still reaches it and throws.
int64_t integer(const Json& object, const char* key) {
  return present(object, key) == nullptr ? 0 : shareWholeNumber(object, key);
}

std::string text(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (value == nullptr) return "";
  if (!value->is_string()) throw FormatError(std::string(key) + ": expected text");
  return value->get<std::string>();
}

// Returns none for an absent or null time, which fromJson keeps for the three optional times but
// turns into the epoch for "created_at".
std::optional<ShareTime> time(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) throw FormatError(std::string(key) + ": expected number");
  double seconds = value->get<double>();
  if (!(std::fabs(seconds) <= kMaxSeconds)) throw FormatError(std::string(key) + ": time out of range");
  // Halves away from zero, to the whole microsecond.
  return ShareTime(std::chrono::microseconds(static_cast<int64_t>(std::round(seconds * 1e6))));
}

std::optional<int64_t> countOf(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  double number = value->get<double>();
  // Both tests are negated so that NaN, for which every comparison is false, is refused too. The
  // upper bound is strict because 2^63 itself does not fit int64.
  if (!(number >= 0) || !(number < kIntLimit)) return std::nullopt;
  // The integer is taken directly where possible, since a double cannot hold every integer above
  // 2^53: 9007199254740993 would come out as 9007199254740992.
  if (std::optional<int64_t> exact = kit::asInt(*value)) return *exact;
  return static_cast<int64_t>(std::trunc(number));
}

ShareStatus statusOf(const Json& object) {
  const Json* value = present(object, "status");
  if (value == nullptr) return ShareStatus::off;
  if (!value->is_string()) throw FormatError("status: expected text");
  const std::string& name = value->get_ref<const std::string&>();
  if (name == "active") return ShareStatus::active;
  if (name == "expired") return ShareStatus::expired;
  // A status text not listed above is not an error: it reads as off, so the link is not shown as
  // active.
  return ShareStatus::off;
}

}  // namespace

int64_t shareWholeNumber(const Json& object, const char* key) {
  const Json* value = kit::member(object, key);
  if (value == nullptr || !value->is_number()) throw FormatError(std::string(key) + ": expected number");
  if (std::optional<int64_t> exact = kit::asInt(*value)) return *exact;
  double number = value->get<double>();
  if (!(std::fabs(number) < kIntLimit)) throw FormatError(std::string(key) + ": number out of range");
  // Truncation drops the fraction on either side of zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(std::trunc(number));
}

ShareLink ShareLink::fromJson(const Json& value) {
  kit::expectObject(value, "share link");
  ShareLink link;
  link.id = integer(value, "id");
  link.url = text(value, "url");
  link.kind = text(value, "kind");
  link.title = text(value, "title");
  link.offReason = text(value, "off_reason");
  link.alert = text(value, "alert");
  link.botId = integer(value, "bot_id");
  link.views = integer(value, "views");
  link.downloads = integer(value, "downloads");
  link.fileId = text(value, "file_id");
  link.thumb = kit::flag(value, "thumb");
  link.isProtected = kit::flag(value, "protected");
  link.status = statusOf(value);
  link.expiresAt = time(value, "expires_at");
  link.pausedUntil = time(value, "paused_until");
  link.lockedUntil = time(value, "locked_until");
  link.createdAt = time(value, "created_at").value_or(ShareTime{});
  link.count = countOf(value, "count");
  link.bytes = countOf(value, "bytes");
  return link;
}

}  // namespace plimo
