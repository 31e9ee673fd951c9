/*
 * Decides whether a tapped link may open at once or must first be confirmed, and builds the text
 * of that question. Both decisions and the question rest on one table of hidden characters: the
 * decisions search the address for them, and the question spells them out as percent escapes. The
 * directing flag comes from the caller and says that the text around the link holds direction
 * controls. A button's link always gets a question if it is a web address.
 */
#include "app/message_list/link_safety.h"

#include <cstdio>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/message_list/text_patterns.h"

namespace plimo::message_list {

namespace {

// Control characters, the soft hyphen, invisible separators, joiners and marks, all direction
// controls, the byte order mark, the right-to-left scripts and their presentation forms, the combining
// grapheme joiner, the Hangul fillers, the blank Braille pattern, variation selectors and tags.
bool isHidden(UChar32 c) {
  // Whole right-to-left blocks are included, so an address with an ordinary Hebrew or Arabic
  // letter is also spelled out and asked about.
  return (c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0x0590 && c <= 0x08FF) ||
         (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 ||
         c == 0xFFA0 || c == 0x2800 || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// Reduces a label or an address to the part worth comparing: surrounding blanks, one lower-case
// scheme and one final slash are dropped. A label without a scheme thus equals its full address,
// and http equals https; the remainder is compared case-sensitively.
icu::UnicodeString comparable(const icu::UnicodeString& text) {
  icu::UnicodeString out = patterns::trimmed(text);
  if (out.startsWith(u"https://")) {
    out.remove(0, 8);
  } else if (out.startsWith(u"http://")) {
    out.remove(0, 7);
  }
  if (out.endsWith(u"/")) out.truncate(out.length() - 1);
  return out;
}

bool isWebAddress(std::string_view url) {
  // Eight characters are enough for the longer of the two prefixes, and a shorter address is
  // simply taken whole.
  const std::string lower = kit::asciiLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

namespace {

// Copies the address and replaces each hidden character with its UTF-8 bytes in percent form:
// U+200B becomes "%E2%80%8B". Escapes already written in the address are plain characters and pass
// through unchanged.
icu::UnicodeString spelledOut(const icu::UnicodeString& url) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < url.length();) {
    const UChar32 c = url.char32At(i);
    const int32_t width = U16_LENGTH(c);
    if (isHidden(c)) {
      std::string bytes;
      kit::appendUtf8(bytes, U_IS_SURROGATE(c) ? kit::kReplacementChar : static_cast<char32_t>(c));
      for (unsigned char byte : bytes) {
        // Room for the percent sign, two digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        out.append(icu::UnicodeString(hex, -1, icu::UnicodeString::kInvariant));
      }
    } else {
      out.append(url, i, width);
    }
    i += width;
  }
  return out;
}

}  // namespace

std::string shownAddress(std::string_view url) { return kit::fromUnicode(spelledOut(kit::toUnicode(url))); }

template <class Test>
bool anyCodePoint(const icu::UnicodeString& text, Test test) {
  // Steps by whole code points, so a character above U+FFFF, such as a tag, is tested as one value
  // and not as two surrogates.
  for (int32_t i = 0; i < text.length(); i += U16_LENGTH(text.char32At(i))) {
    if (test(text.char32At(i))) return true;
  }
  return false;
}

bool hasHiddenCharacter(const icu::UnicodeString& text) { return anyCodePoint(text, isHidden); }

// These are a subset of the hidden characters, so an address that contains one already fails the
// hidden-character test.
bool isDirectionControl(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool hasDirectionControl(const icu::UnicodeString& text) { return anyCodePoint(text, isDirectionControl); }

bool labelledLinkOpensAtOnce(const icu::UnicodeString& shownLabel, const icu::UnicodeString& address,
                             bool directing) {
  // Equality alone is not enough: a label and an address that share the same hidden character
  // would compare equal, so the address is tested as well.
  return !directing && comparable(shownLabel) == comparable(address) && !hasHiddenCharacter(address);
}

bool bareLinkOpensAtOnce(const icu::UnicodeString& address, bool directing) {
  return !directing && !hasHiddenCharacter(address);
}

OpenLinkQuestion openLinkQuestion(std::string_view url, bool directing) {
  OpenLinkQuestion question;
  question.url = std::string(url);
  question.title = std::string(tr("Mở liên kết này?"));
  question.confirm = std::string(tr("Mở"));
  const std::string shown = shownAddress(url);
  // The two differ once something was spelled out, so this comparison serves as the test for
  // hidden characters. The question's url keeps the original address.
  if (shown != question.url) {
    question.warnings.emplace_back(tr("Địa chỉ có ký tự ẩn, ký tự đảo chiều chữ hoặc chữ viết từ phải sang "
                                      "trái (hiện dạng %…): nó có thể không như bạn đọc thấy."));
  }
  if (directing) {
    question.warnings.emplace_back(
        tr("Chữ quanh liên kết có ký tự đảo chiều chữ: liên kết có thể không như bạn đọc thấy."));
  }
  if (question.warnings.empty()) {
    question.body = question.url;
  } else {
    // The spelled-out address comes first, then an empty line, then one warning per line. With the
    // directing warning alone, the address shown is the original.
    question.body = shown + "\n";
    for (const std::string& warning : question.warnings) question.body += "\n" + warning;
  }
  return question;
}

std::optional<OpenLinkQuestion> buttonLinkQuestion(std::string_view url) {
  // Without an http or https scheme there is no question at all, and the caller gets none.
  if (!isWebAddress(url)) return std::nullopt;
  return openLinkQuestion(url, false);
}

}  // namespace plimo::message_list
