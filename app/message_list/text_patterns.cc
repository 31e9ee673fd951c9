/*
 * Spells the mark-up rules as regular expressions and compiles each when it is first asked for.
 * Shared parts are macros because adjacent string literals join at compile time, so the pattern
 * with tokens holds the plain inline pattern unchanged. The trimming helpers carry their own white
 * space set and do not depend on ICU's.
 */
#include "app/message_list/text_patterns.h"

namespace plimo::message_list::patterns {

namespace {

// One character of a link address: not white space, parentheses, angle or square brackets. ICU's
// "\v" is wider than the vertical tab alone, so it is spelled \x0B.
#define PLIMO_ADDRESS_CHAR                                                                       \
  R"re([^\t\n\x0B\f\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff()<>\[\]])re"
// The leftmost match takes its text, so stars inside inline code stay plain. A labelled address
// may hold one level of parentheses: a path ending in "b_(c)" is kept whole, while a bare link
// stops at the first parenthesis.
#define PLIMO_MARKS                                                                              \
  R"re(`([^`\n]+)`)re"                                                                            \
  R"re(|\*\*([^*\n]+)\*\*)re"                                                                     \
  R"re(|\[([^\[\]\n]+)\]\((https?://(?:)re" PLIMO_ADDRESS_CHAR R"re(|\()re" PLIMO_ADDRESS_CHAR     \
  R"re(*\))+)\))re"                                                                               \
  R"re(|(https?://[^\t\n\x0B\f\r\x1c-\x20\x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff<>()\]]+))re"
// The look-behind keeps the "@" of an e-mail address from starting a mention. The look-ahead
// rejects a name of 33 letters outright, where the length limit alone would match its first 32.
#define PLIMO_MENTION R"re((?<![\p{L}\p{N}_@/.])@([A-Za-z][A-Za-z0-9_]{3,31})(?![\p{L}\p{N}_@]))re"
// The look-behind lists the ECMAScript white space set explicitly (ICU's \s differs from it).
#define PLIMO_COMMAND                                                                                  \
  R"re((?<![^\t\n\x0B\f\r \xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff(\[{"'«“‘]))re" \
  R"re(/([A-Za-z0-9_]{1,32})(?:@([A-Za-z][A-Za-z0-9_]{3,31}))?(?![\p{L}\p{N}_@/]))re"

// "$" of these rules is the end of the whole text, which ICU writes "\z".
constexpr const char* kFencedCode = R"re(```([^\n`]*)\n([\s\S]*?)(?:```|\z))re";
// The look-behind holds at the start of the text and after a line feed, so a piece cut out of the
// middle of a line also counts as a line start.
constexpr const char* kHeading = R"re((?<![^\n]) {0,3}#{1,6}[ \t]+)re";
constexpr const char* kHeadingLine = R"re((?<![^\n]) {0,3}(#{1,6})[ \t]+([^\n]*))re";
constexpr const char* kMarks = PLIMO_MARKS;
// Tokens come last so that the groups of the marks keep their numbers in both patterns.
constexpr const char* kMarksAndTokens = PLIMO_MARKS "|" PLIMO_MENTION "|" PLIMO_COMMAND;
constexpr const char* kBoldInLabel = R"re(\*\*([^*\n]+)\*\*)re";

#undef PLIMO_ADDRESS_CHAR
#undef PLIMO_MARKS
#undef PLIMO_MENTION
#undef PLIMO_COMMAND

}  // namespace

#define PLIMO_PATTERN(name, source)          \
  const LimitedPattern& name() {             \
    static const LimitedPattern pattern(source); \
    return pattern;                          \
  }
PLIMO_PATTERN(fencedCode, kFencedCode)
PLIMO_PATTERN(heading, kHeading)
PLIMO_PATTERN(headingLine, kHeadingLine)
PLIMO_PATTERN(marks, kMarks)
PLIMO_PATTERN(marksAndTokens, kMarksAndTokens)
PLIMO_PATTERN(boldInLabel, kBoldInLabel)
#undef PLIMO_PATTERN

bool isSpace(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Testing single UTF-16 units is enough, since no character in the set needs a surrogate pair. A
// text of white space alone gives an empty string.
icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && isSpace(text.charAt(start))) ++start;
  while (end > start && isSpace(text.charAt(end - 1))) --end;
  return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString trimmedEnd(const icu::UnicodeString& text) {
  int32_t end = text.length();
  while (end > 0 && isSpace(text.charAt(end - 1))) --end;
  return icu::UnicodeString(text, 0, end);
}

}  // namespace plimo::message_list::patterns
