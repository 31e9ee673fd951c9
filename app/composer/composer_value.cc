/*
 * Builds a composer value whose empty selection sits after the last code point.
 */
#include "app/composer/composer_value.h"

#include <utility>

#include "app/kit/text.h"

namespace plimo::composer {

ComposerValue ComposerValue::caretAtEnd(std::string text) {
  // Counted before `text` is moved from.
  const std::size_t end = kit::codePointCount(text);
  return ComposerValue{std::move(text), end, end};
}

}  // namespace plimo::composer
