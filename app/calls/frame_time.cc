/*
 * Turns a frame's JSON numbers into a duration or an instant, giving nothing when the value is
 * absent or unusable.
 */
#include "app/calls/frame_time.h"

#include <cmath>

namespace plimo::calls {

std::optional<std::chrono::seconds> frameSeconds(const Json* value, std::chrono::seconds max) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> seconds = kit::asNumber(*value);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  double rounded = std::round(*seconds);
  // Checked after rounding and before the cast: with a max of 50, 50.4 passes as 50 and 50.5 is
  // refused.
  if (rounded > static_cast<double>(max.count())) return std::nullopt;
  if (rounded <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<int64_t>(rounded));
}

std::optional<Instant> frameInstant(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> seconds = kit::asNumber(*value);
  if (!seconds) return std::nullopt;
  return instantFromRealSeconds(*seconds);
}

}  // namespace plimo::calls
