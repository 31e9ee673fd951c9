/*
 * Runs a field's edits through formatters, one of which caps the length, and builds the value of a
 * replaced range. Limits and offsets count code points, while the strings are cut at byte
 * positions.
 */
#include "app/controls/rune_limit.h"

#include <algorithm>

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
  // With a limit of 3 and "abc" shown, typing "d" gives 4 units, within 3 + 4, so "abc" stays.
  // Pasting five more gives 8 and is cut instead.
  if (codePointCount(oldValue.text) <= _max && newUnits <= oldUnits + kOneTypedCharacterUnits) return oldValue;
  return TextEditingValue::collapsed(truncateCodePoints(newValue.text, _max), _max);
}

TextEditingValue formatEdit(const std::vector<std::shared_ptr<const TextInputFormatter>>& formatters,
                            const TextEditingValue& before, const TextEditingValue& after) {
  TextEditingValue shown = after;
  // Each formatter gets the same before, but the text as the previous one left it.
  for (const auto& formatter : formatters) shown = formatter->formatEditUpdate(before, shown);
  return shown;
}

TextEditingValue splicedValue(std::string_view text, size_t start, size_t end, std::string_view inserted) {
  const size_t length = codePointCount(text);
  start = std::min(start, length);
  // Follows the clamp of start, which keeps the bounds in order; an end before start becomes a
  // plain insertion. Replacing [1, 2) of "añb" with "xy" keeps bytes 0 and 3, giving "axyb" with
  // the caret at 3.
  end = std::clamp(end, start, length);
  const size_t head = truncateCodePoints(text, start).size();
  const size_t tail = truncateCodePoints(text, end).size();
  std::string out(text.substr(0, head));
  out.append(inserted).append(text.substr(tail));
  return TextEditingValue::collapsed(std::move(out), start + codePointCount(inserted));
}

std::string runeCount(std::string_view text, size_t max) {
  return std::to_string(codePointCount(text)) + "/" + std::to_string(max);
}

}  // namespace plimo
