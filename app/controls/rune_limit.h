#pragma once

// Caps a text field at a number of Unicode code points (a character outside the basic plane counts
// once, a letter with a combining mark counts per code point), and the "12/64" counter shown under
// such a field. No GTK: the field hands its old and new value over and shows what comes back.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimo {

// A field's text and selection. Offsets count code points, as GTK's editable positions do, so a value
// goes straight back into an entry.
struct TextEditingValue {
  std::string text;
  size_t selectionBase = 0;
  size_t selectionExtent = 0;
  // The range the input method is still composing, as [start, end); none outside a composition.
  std::optional<std::pair<size_t, size_t>> composing;

  // The text with the caret collapsed at `caret`.
  static TextEditingValue collapsed(std::string text, size_t caret) { return {std::move(text), caret, caret, {}}; }
  bool operator==(const TextEditingValue&) const = default;
};

// What a field runs over each edit before it shows it.
class TextInputFormatter {
 public:
  virtual ~TextInputFormatter() = default;
  virtual TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const = 0;
};

// The value an edit shows: `after` run through each formatter in order.
TextEditingValue formatEdit(const std::vector<std::shared_ptr<const TextInputFormatter>>& formatters,
                            const TextEditingValue& before, const TextEditingValue& after);

// `text` with the code points [start, end) replaced by `inserted`, the caret right after the insertion.
// Offsets past the end stand for the end.
TextEditingValue splicedValue(std::string_view text, size_t start, size_t end, std::string_view inserted);

class RuneLimit final : public TextInputFormatter {
 public:
  explicit RuneLimit(size_t max) : _max(max) {}

  // A new text within the limit passes. A single typed character (up to 4 UTF-16 units: a pair, or a
  // flag) that would pass the limit is refused whole. Anything larger (a paste, or a text already
  // over the limit) is cut to its first `max` code points, with the caret at the end of the cut.
  TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const override;

  size_t max() const { return _max; }

 private:
  size_t _max;
};

// The number of code points of `text`, "/" and `max`: "12/64".
std::string runeCount(std::string_view text, size_t max);

}  // namespace plimo
