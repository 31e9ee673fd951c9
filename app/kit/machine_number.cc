#include "app/kit/machine_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace plimo::kit {
namespace {

// Room for the longest fixed form of a double: 309 integer digits, a sign, a point and 17 decimals.
using Buffer = std::array<char, 400>;

template <class... Format>
std::string written(double value, Format... format) {
  Buffer text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, format...);
  return error == std::errc() ? std::string(text.data(), end) : std::string();
}

}  // namespace

std::string fixedNumber(double value, int decimals) {
  return written(value, std::chars_format::fixed, std::clamp(decimals, 0, 17));
}

std::string shortestNumber(double value) { return written(value, std::chars_format::fixed); }

std::string significantNumber(double value, int digits) {
  return written(value, std::chars_format::general, std::clamp(digits, 1, 17));
}

std::optional<double> parseNumber(std::string_view text) {
  // from_chars takes a minus sign but no plus sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace plimo::kit
