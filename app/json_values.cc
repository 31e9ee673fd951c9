/*
 * Looks up JSON members and turns loosely typed values into bounded C++ numbers, either clamping
 * what does not fit or answering none.
 */
#include "app/json_values.h"

#include <cmath>

namespace plimo {

const Json& memberOrNull(const Json& obj, std::string_view key) {
  // Static, so the returned reference stays valid after the call.
  static const Json kNull;
  const Json* found = kit::member(obj, key);
  return found ? *found : kNull;
}

int64_t truncatedInt(const Json& value) {
  if (std::optional<int64_t> whole = kit::asInt(value)) return *whole;
  std::optional<double> number = kit::asNumber(value);
  if (!number || std::isnan(*number)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double outside the int64 range is undefined, so both ends are held first; -2.7
  // passes them and becomes -2.
  if (*number >= kLimit) return INT64_MAX;
  if (*number <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(*number));
}

std::optional<double> finiteNumber(const Json& value) {
  std::optional<double> number = kit::asNumber(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<int64_t> intWithin(const Json& value, int64_t low, int64_t high) {
  std::optional<int64_t> whole = kit::asInt(value);
  if (!whole || *whole < low || *whole > high) return std::nullopt;
  return whole;
}

std::optional<int64_t> presentIntWithin(const Json& obj, std::string_view key, int64_t high, bool& ok) {
  const Json* value = kit::member(obj, key);
  if (value == nullptr) return std::nullopt;
  std::optional<int64_t> number = intWithin(*value, 0, high);
  // Cleared here but never set to true, so a caller can start one flag at true, pass it through
  // several reads and test it once.
  if (!number) ok = false;
  return number;
}

}  // namespace plimo
