#include "app/records/instant.h"

#include <cmath>
#include <ctime>

namespace plimo {

std::optional<Instant> instantFromMs(int64_t ms) {
  if (ms > kMaxInstantMs || ms < -kMaxInstantMs) return std::nullopt;
  return Instant(std::chrono::milliseconds(ms));
}

std::optional<Instant> instantFromSeconds(int64_t seconds) {
  constexpr int64_t kMaxSeconds = kMaxInstantMs / 1000;
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
  return Instant(std::chrono::milliseconds(seconds * 1000));
}

std::optional<Instant> instantFromRealSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // The product in extended precision is exact, so milliseconds written as ms / 1000.0 read back as
  // the same milliseconds over the whole range.
  const long double ms = std::round(static_cast<long double>(seconds) * 1000.0L);
  // Compared before the conversion, so an out-of-range value never reaches the cast.
  if (ms > static_cast<long double>(kMaxInstantMs) || ms < -static_cast<long double>(kMaxInstantMs)) {
    return std::nullopt;
  }
  return Instant(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

Instant yearZeroLocal() {
  std::tm midnight{};
  midnight.tm_year = -1900;
  midnight.tm_mday = 1;
  midnight.tm_isdst = -1;
  return Instant(std::chrono::seconds(static_cast<int64_t>(std::mktime(&midnight))));
}

}  // namespace plimo
