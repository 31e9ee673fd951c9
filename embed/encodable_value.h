#pragma once

#include <compare>
#include <string_view>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace plimo::embed {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;
using ByteArray = std::vector<uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                      ByteArray, EncodableList, EncodableMap>;

// One value of the standard codec: null, a boolean, a 32- or 64-bit integer, a double, a UTF-8
// text, a byte array, a list or a map. Values order totally (by kind, then by content; doubles by
// their IEEE total order), so any value can be a map key.
class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  EncodableValue() = default;
  // Without these a string literal would pick the bool alternative.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }

  // Reads an int32 or int64 as a 64-bit integer; false when the value is not an integer.
  bool asInt64(int64_t& out) const {
    if (auto v = getIf<int32_t>()) {
      out = *v;
      return true;
    }
    if (auto v = getIf<int64_t>()) {
      out = *v;
      return true;
    }
    return false;
  }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
};

}  // namespace plimo::embed
