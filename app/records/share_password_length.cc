/*
 * Counts the letters of a password by composing it with ICU and counting code points, with a
 * shortcut for plain ASCII.
 */
#include "app/records/share_password_length.h"

#include <algorithm>

#include <unicode/normalizer2.h>

#include "app/kit/text.h"

namespace plimo {

size_t sharePasswordLength(std::string_view utf8) {
  // ASCII text is already composed and has one byte per code point, so its byte count is the
  // answer; empty text gives 0.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return utf8.size();
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = kit::toUnicode(utf8);
  // If ICU cannot supply the normaliser, the count is of the uncomposed text, where "e" + U+0301
  // is two.
  if (U_FAILURE(status) || nfc == nullptr) return static_cast<size_t>(text.countChar32());
  icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return static_cast<size_t>(text.countChar32());
  return static_cast<size_t>(composed.countChar32());
}

}  // namespace plimo
