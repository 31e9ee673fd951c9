#include "app/controls/rune_limit.h"

#include "app/kit/text.h"

namespace plimo {

using kit::codePointCount;
using kit::truncateCodePoints;
using kit::utf16Length;

namespace {

// The most UTF-16 units one typed character can add: a surrogate pair, or a flag of two of them.
constexpr size_t kOneTypedCharacterUnits = 4;

}  // namespace

TextEditingValue RuneLimit::formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const {
  if (codePointCount(newValue.text) <= _max) return newValue;
  const size_t oldUnits = utf16Length(oldValue.text);
  const size_t newUnits = utf16Length(newValue.text);
  if (codePointCount(oldValue.text) <= _max && newUnits <= oldUnits + kOneTypedCharacterUnits) return oldValue;
  return TextEditingValue::collapsed(truncateCodePoints(newValue.text, _max), _max);
}

std::string runeCount(std::string_view text, size_t max) {
  return std::to_string(codePointCount(text)) + "/" + std::to_string(max);
}

}  // namespace plimo
