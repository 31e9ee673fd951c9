#pragma once

// The composer field's content as its rules see it: the text and the selection, counted in
// characters (code points), as the text widget counts them.

#include <cstddef>
#include <string>

namespace plimo::composer {

struct ComposerValue {
  std::string text;
  std::size_t selectionStart = 0;
  std::size_t selectionEnd = 0;

  // The text with the caret after its last character.
  static ComposerValue caretAtEnd(std::string text);

  bool operator==(const ComposerValue&) const = default;
};

}  // namespace plimo::composer
