#include "app/records/plain_text.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unicode/regex.h>

#include "app/kit/text.h"

namespace plimo {

namespace {

// Any character that is neither white space nor one of ( ) < > [ ]: one character of a link address.
// "\x0B" stands for the vertical tab, since ICU's "\v" is a wider class than ECMAScript's.
#define PLIMO_ADDRESS_CHAR                                                                   \
  "[^\\t\\n\\x0B\\f\\r\\x1c-\\x20\\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f" \
  "\\u3000\\ufeff()<>\\[\\]]"

// "$" of the patterns is the end of the whole text, which ICU writes "\z" (its "$" also matches before
// a final line break).
constexpr const char* kFencedCode = "```([^\\n`]*)\\n([\\s\\S]*?)(?:```|\\z)";
constexpr const char* kHeading = "(?<![^\\n]) {0,3}#{1,6}[ \\t]+";
constexpr const char* kInline =
    "`([^`\\n]+)`"
    "|\\*\\*([^*\\n]+)\\*\\*"
    "|\\[([^\\[\\]\\n]+)\\]\\((https?://(?:" PLIMO_ADDRESS_CHAR "|\\(" PLIMO_ADDRESS_CHAR "*\\))+)\\)";
// Case-insensitive only for ASCII letters, spelled out: ICU's case-insensitive mode would also let
// "ſ" (long s) or the Kelvin sign stand for a letter here.
constexpr const char* kStart =
    "^/[Ss][Tt][Aa][Rr][Tt](?:@([A-Za-z0-9_]{1,64}))?(?:[ \\t\\n\\r\\f\\x0B]|\\z)";

#undef PLIMO_ADDRESS_CHAR

// A pattern of this unit that does not compile is a programming error.
const icu::RegexPattern& compiled(const char* source) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  icu::RegexPattern* pattern =
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, where, status);
  if (U_FAILURE(status) || pattern == nullptr) {
    std::fprintf(stderr, "plimochat: plain text: pattern does not compile: %s\n", source);
    std::abort();
  }
  return *pattern;  // Kept for the life of the program.
}

const icu::RegexPattern& fencedCode() {
  static const icu::RegexPattern& pattern = compiled(kFencedCode);
  return pattern;
}
const icu::RegexPattern& heading() {
  static const icu::RegexPattern& pattern = compiled(kHeading);
  return pattern;
}
const icu::RegexPattern& inlineMarks() {
  static const icu::RegexPattern& pattern = compiled(kInline);
  return pattern;
}
const icu::RegexPattern& startCommand() {
  static const icu::RegexPattern& pattern = compiled(kStart);
  return pattern;
}

// ICU reports its own limits (the backtracking stack) as errors; the caller then falls back.
struct RegexFailed {};

void check(UErrorCode status) {
  if (U_FAILURE(status)) throw RegexFailed{};
}

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern,
                                              const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  check(status);
  if (!matcher) throw RegexFailed{};
  return matcher;
}

bool groupMatched(icu::RegexMatcher& matcher, int group) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t start = matcher.start(group, status);
  check(status);
  return start >= 0;
}

icu::UnicodeString groupText(icu::RegexMatcher& matcher, int group) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = matcher.group(group, status);
  check(status);
  return text;
}

icu::UnicodeString trimEndUnits(const icu::UnicodeString& text) {
  int32_t end = text.length();
  while (end > 0 && kit::isWhiteSpace(text.charAt(end - 1))) --end;
  return icu::UnicodeString(text, 0, end);
}

// Rebuilds `text` match by match: each stretch between matches goes through `between`, each match
// through `replace`.
template <class Between, class Replace>
icu::UnicodeString rewrite(const icu::RegexPattern& pattern, const icu::UnicodeString& text, Between between,
                           Replace replace) {
  std::unique_ptr<icu::RegexMatcher> matcher = matcherFor(pattern, text);
  icu::UnicodeString out;
  int32_t last = 0;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status)) {
    check(status);
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    check(status);
    out.append(between(icu::UnicodeString(text, last, start - last)));
    out.append(replace(*matcher));
    last = end;
  }
  check(status);
  out.append(between(icu::UnicodeString(text, last, text.length() - last)));
  return out;
}

icu::UnicodeString unchanged(const icu::UnicodeString& text) { return text; }

icu::UnicodeString marks(const icu::UnicodeString& text) {
  return rewrite(inlineMarks(), text, unchanged, [](icu::RegexMatcher& matcher) {
    if (groupMatched(matcher, 1)) return groupText(matcher, 1);  // Marks inside code stay.
    if (groupMatched(matcher, 2)) return marks(groupText(matcher, 2));
    return marks(groupText(matcher, 3));                         // The address is dropped.
  });
}

icu::UnicodeString prose(const icu::UnicodeString& text) {
  std::unique_ptr<icu::RegexMatcher> matcher = matcherFor(heading(), text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString withoutHeadings = matcher->replaceAll(icu::UnicodeString(), status);
  check(status);
  return marks(withoutHeadings);
}

icu::UnicodeString plain(const icu::UnicodeString& text) {
  return rewrite(fencedCode(), text, prose,
                 [](icu::RegexMatcher& matcher) { return trimEndUnits(groupText(matcher, 2)); });
}

}  // namespace

std::string trimEnd(std::string_view text) { return std::string(kit::trimEnd(text)); }

std::string trimSpace(std::string_view text) { return std::string(kit::trim(text)); }

std::string plainText(std::string_view text) {
  try {
    return kit::fromUnicode(plain(kit::toUnicode(text)));
  } catch (const RegexFailed&) {
    // Only a text far beyond any message size gets here; showing it with its marks beats showing
    // nothing.
    return kit::sanitizeUtf8(text);
  }
}

std::string previewText(std::string_view text) {
  std::string stripped = plainText(text);
  if (!kit::isBlank(stripped)) return stripped;
  return std::string(text);
}

bool isStartCommand(std::string_view text, std::optional<std::string_view> username) {
  try {
    const icu::UnicodeString trimmed = kit::toUnicode(kit::trim(text));
    std::unique_ptr<icu::RegexMatcher> matcher = matcherFor(startCommand(), trimmed);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->lookingAt(status);
    check(status);
    if (!found) return false;
    if (!groupMatched(*matcher, 1) || !username || username->empty()) return true;
    const std::string name = kit::fromUnicode(groupText(*matcher, 1));
    return kit::toLower(name) == kit::toLower(*username);
  } catch (const RegexFailed&) {
    return false;
  }
}

}  // namespace plimo
