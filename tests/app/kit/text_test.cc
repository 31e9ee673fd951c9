#include "app/kit/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::kit {
namespace {

const std::string kFffd = "\xef\xbf\xbd";
const std::string kThumbsUpDark = "👍🏽";              // two code points, one cluster
const std::string kFamily = "👨‍👩‍👧";                 // five code points joined by ZWJ, one cluster
const std::string kFlag = "🇻🇳";                      // two regional indicators, one cluster
const std::string kEAcuteCombining = "e\xcc\x81";    // "e" + U+0301, one cluster

// ---- Counting -------------------------------------------------------------------------------------

struct CountCase {
  std::string text;
  size_t codePoints;
  size_t utf16Units;
  size_t graphemes;
};

TEST(TextCounts, CodePointsUtf16UnitsAndGraphemes) {
  const std::vector<CountCase> cases = {
      {"", 0, 0, 0},
      {"abc", 3, 3, 3},
      {"Tiếng Việt", 10, 10, 10},
      {"😀", 1, 2, 1},                    // a surrogate pair in UTF-16
      {"a😀b", 3, 4, 3},
      {kThumbsUpDark, 2, 4, 1},
      {kFamily, 5, 8, 1},
      {kFlag, 2, 4, 1},
      {kEAcuteCombining, 2, 2, 1},
      {"\r\n", 2, 2, 1},
      {std::string("a\0b", 3), 3, 3, 3},  // NUL is a character like any other
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(codePointCount(c.text), c.codePoints) << c.text;
    EXPECT_EQ(utf16Length(c.text), c.utf16Units) << c.text;
    EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.text;
    EXPECT_EQ(toUtf16(c.text).size(), c.utf16Units) << c.text;
  }
}

// ---- Malformed UTF-8 ------------------------------------------------------------------------------

struct BadCase {
  std::string bytes;
  std::string sanitized;
  size_t codePoints;
};

TEST(TextMalformed, BadBytesBecomeReplacementCharacters) {
  const std::vector<BadCase> cases = {
      {"a\xff" "b", "a" + kFffd + "b", 3},
      {"\xc3", kFffd, 1},                              // truncated two-byte sequence
      {"\xe1\xba", kFffd, 1},                          // truncated three-byte sequence: one maximal subpart
      {"\xc0\xaf", kFffd + kFffd, 2},                  // overlong "/"
      {"\xed\xa0\x80", kFffd + kFffd + kFffd, 3},      // encoded surrogate
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},  // above U+10FFFF
      {"\x80\x80", kFffd + kFffd, 2},                  // stray continuation bytes
      {"ok\xe2\x82", "ok" + kFffd, 3},
  };
  for (const BadCase& c : cases) {
    EXPECT_FALSE(isValidUtf8(c.bytes));
    const std::string clean = sanitizeUtf8(c.bytes);
    EXPECT_EQ(clean, c.sanitized);
    EXPECT_TRUE(isValidUtf8(clean));
    EXPECT_EQ(codePointCount(c.bytes), c.codePoints);
    EXPECT_EQ(utf16Length(c.bytes), c.codePoints);
    EXPECT_EQ(fromUtf16(toUtf16(c.bytes)), c.sanitized);
    EXPECT_EQ(fromUnicode(toUnicode(c.bytes)), c.sanitized);
    EXPECT_TRUE(isValidUtf8(truncateGraphemes(c.bytes, 100)));
    EXPECT_TRUE(isValidUtf8(toLower(c.bytes)));
    EXPECT_EQ(graphemeCount(c.bytes), c.codePoints);
  }
}

TEST(TextMalformed, ValidTextIsLeftAlone) {
  for (const std::string& text : {std::string(""), std::string("plain"), kFamily, kFffd,
                                  std::string("Xin chào 👋")}) {
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_EQ(sanitizeUtf8(text), text);
  }
}

TEST(TextMalformed, UnpairedSurrogatesInUtf16BecomeReplacementCharacters) {
  EXPECT_EQ(fromUtf16(u"a\xD800" u"b"), "a" + kFffd + "b");
  EXPECT_EQ(fromUtf16(u"\xDC00"), kFffd);
  EXPECT_EQ(fromUtf16(u"\xD83D\xDE00"), "😀");
  std::string out;
  appendUtf8(out, 0xD800);
  appendUtf8(out, 0x110000);
  appendUtf8(out, U'é');
  EXPECT_EQ(out, kFffd + kFffd + "é");
}

// ---- Truncation -----------------------------------------------------------------------------------

TEST(TextTruncate, CodePointsAreNeverSplit) {
  EXPECT_EQ(truncateCodePoints("Tiếng Việt", 4), "Tiến");
  EXPECT_EQ(truncateCodePoints("a😀b", 2), "a😀");
  EXPECT_EQ(truncateCodePoints("abc", 0), "");
  EXPECT_EQ(truncateCodePoints("abc", 10), "abc");
  // Code point truncation may split a cluster (that is what the code point rule says).
  EXPECT_EQ(truncateCodePoints(kThumbsUpDark, 1), "👍");
  EXPECT_EQ(truncateCodePoints("a\xff" "bc", 2), "a" + kFffd);
}

TEST(TextTruncate, Utf16UnitsLeaveAHalvedPairOutWhole) {
  EXPECT_EQ(truncateUtf16("a😀b", 2), "a");
  EXPECT_EQ(truncateUtf16("a😀b", 3), "a😀");
  EXPECT_EQ(truncateUtf16("a😀b", 99), "a😀b");
}

TEST(TextTruncate, GraphemesKeepClustersWhole) {
  EXPECT_EQ(truncateGraphemes(kFamily + kFlag + "x", 2), kFamily + kFlag);
  EXPECT_EQ(truncateGraphemes(kEAcuteCombining + "f", 1), kEAcuteCombining);
  EXPECT_EQ(truncateGraphemes(kThumbsUpDark, 1), kThumbsUpDark);
  EXPECT_EQ(truncateGraphemes("abc", 0), "");
  EXPECT_EQ(truncateGraphemes("abc", 3), "abc");
  EXPECT_EQ(truncateGraphemes("", 3), "");
}

// ---- Offsets --------------------------------------------------------------------------------------

TEST(TextOffsets, Utf16AndByteOffsetsMapBothWays) {
  const std::string text = "aé😀b";  // bytes: a(0) é(1-2) 😀(3-6) b(7); UTF-16: a0 é1 😀2-3 b4
  struct Case {
    size_t utf16;
    size_t byte;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{4, 7}, Case{5, 8}}) {
    EXPECT_EQ(utf16ToUtf8Offset(text, c.utf16), c.byte) << c.utf16;
    EXPECT_EQ(utf8ToUtf16Offset(text, c.byte), c.utf16) << c.byte;
  }
  EXPECT_EQ(utf16ToUtf8Offset(text, 3), 3u);   // between the halves of the pair: its start
  EXPECT_EQ(utf16ToUtf8Offset(text, 99), 8u);  // past the end
  EXPECT_EQ(utf8ToUtf16Offset(text, 2), 1u);   // inside "é": its start
  EXPECT_EQ(utf8ToUtf16Offset(text, 5), 2u);   // inside the emoji
  EXPECT_EQ(utf8ToUtf16Offset(text, 99), 5u);
}

// ---- Case -----------------------------------------------------------------------------------------

TEST(TextCase, LowerUpperAndFoldUseFullUnicodeRules) {
  EXPECT_EQ(toLower("ĐẶNG Văn Á"), "đặng văn á");
  EXPECT_EQ(toUpper("đặng"), "ĐẶNG");
  EXPECT_EQ(toLower("I"), "i");  // the root locale: no Turkish dotless i
  EXPECT_EQ(foldCase("Straße"), foldCase("STRASSE"));
  EXPECT_EQ(foldCase("ΣΊΣΥΦΟΣ"), foldCase("σίσυφος"));
  EXPECT_EQ(asciiLower("No-Store, ĐÂY"), "no-store, ĐÂy");  // only A-Z change
}

// ---- White space ----------------------------------------------------------------------------------

TEST(TextWhiteSpace, TheSystemSetExactly) {
  const std::vector<char32_t> inSet = {9,      10,     11,     12,     13,     28,     29,     30,
                                       31,     32,     0x85,   0xA0,   0x1680, 0x2000, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  const std::vector<char32_t> outOfSet = {0, 8, 14, 27, 33, 'a', 0x84, 0x180E, 0x200B, 0x200D, 0x2060,
                                          0xFFFD};
  for (char32_t c : inSet) EXPECT_TRUE(isWhiteSpace(c)) << static_cast<uint32_t>(c);
  for (char32_t c : outOfSet) EXPECT_FALSE(isWhiteSpace(c)) << static_cast<uint32_t>(c);
}

TEST(TextWhiteSpace, TrimAndBlank) {
  const std::string nbsp = "\xc2\xa0", bom = "\xef\xbb\xbf", ideographic = "\xe3\x80\x80";
  EXPECT_EQ(trim(" \t" + nbsp + "xin chào" + bom + ideographic + "\n"), "xin chào");
  EXPECT_EQ(trimStart("  a b  "), "a b  ");
  EXPECT_EQ(trimEnd("  a b  "), "  a b");
  EXPECT_EQ(trim("\x1c" "a\x1f"), "a");
  EXPECT_EQ(trim("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");  // zero width space is not white space
  EXPECT_EQ(trimAscii(" \t\r\n 12 \v\f"), "12");
  EXPECT_EQ(trimAscii(" \r\n\t "), "");
  EXPECT_EQ(trimAscii(nbsp + "1 2" + nbsp), nbsp + "1 2" + nbsp);  // protocol text: ASCII only
  EXPECT_EQ(trimAscii("\t a \r", " \t"), "a \r");
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \n" + nbsp + bom));
  EXPECT_FALSE(isBlank(" . "));
  EXPECT_FALSE(isBlank("\xff"));
}

}  // namespace
}  // namespace plimo::kit
