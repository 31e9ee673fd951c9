/*
 * Shortens token counts to three significant digits with a unit word, and maps a model family to
 * its palette colour. Both functions are stateless apart from the interface language.
 */
#include "app/message_list/token_format.h"

#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"

namespace plimo::message_list {

std::string tokenText(int64_t count) {
  if (count < 1000) return std::to_string(count);
  // The unit is the place value of the third digit: 12345 gives 100 and rounds to 12300, shown
  // with one decimal as 12.3 thousand.
  int64_t unit = 10;
  while (count >= unit * 1000) unit *= 10;
  const int64_t rounded = ((count + unit / 2) / unit) * unit;
  int64_t scale = 1000;
  std::string_view word = "nghìn";
  // The scale follows the rounded number, so 999950 becomes 1.00 million and not 1000 thousand.
  if (rounded >= 1000000000) {
    scale = 1000000000;
    word = "tỷ";
  } else if (rounded >= 1000000) {
    scale = 1000000;
    word = "triệu";
  }
  const double value = static_cast<double>(rounded) / static_cast<double>(scale);
  const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  const std::string text = shownFixed(value, decimals);
  if (currentLanguage() == "vi") return text + " " + std::string(word);
  return text + std::string(tr(word));
}

Argb famColor(std::string_view family, const PlimoPalette& palette) {
  if (family == "claude") return palette.famClaude;
  if (family == "gpt") return palette.famGpt;
  if (family == "grok") return palette.famGrok;
  if (family == "gemini") return palette.famGemini;
  if (family == "plimo") return palette.teal;
  return palette.muted;
}

}  // namespace plimo::message_list
