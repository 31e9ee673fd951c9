/*
 * Checks the functions that turn marked-up message text into plain text for display, trim white
 * space and recognise the /start command. Two tables drive most of the cases: a row becomes one
 * parameterised test, and its name field becomes the test's name. Separate tests cover fence
 * edges, broken UTF-8, the preview fallback and the exact white-space set. Inputs with special
 * characters are spelled as UTF-8 bytes, so a comparison is byte by byte.
 */
#include "app/records/plain_text.h"

#include <string>

#include <gtest/gtest.h>

namespace plimo {
namespace {

struct Case {
  // Becomes part of the GoogleTest name, so it must be unique in its table and hold just letters,
  // digits and underscores.
  const char* name;
  std::string input;
  std::string expected;
};

class PlainTextTable : public ::testing::TestWithParam<Case> {};

TEST_P(PlainTextTable, StripsMarkup) { EXPECT_EQ(plainText(GetParam().input), GetParam().expected); }

// A heading needs at most three leading spaces, one to six hashes and then a space or tab. Code
// content is taken literally, so "`**a**`" keeps its stars. Link addresses may hold one level of
// parentheses but not two. A fence needs a line break after its opening marks; without one,
// "```x```" loses just the inner pair of backticks as inline code and leaves "``x``".
INSTANTIATE_TEST_SUITE_P(
    Marks, PlainTextTable,
    ::testing::Values(
        Case{"plain", "xin chào", "xin chào"},
        Case{"heading", "## Tiêu đề\nnội dung", "Tiêu đề\nnội dung"},
        Case{"headingThreeSpaces", "   # a", "a"},
        Case{"headingAfterBreak", "x\n###\tb", "x\nb"},
        Case{"headingFourSpacesStays", "    # a", "    # a"},
        Case{"sevenHashesStay", "####### a", "####### a"},
        Case{"hashWithoutSpaceStays", "#a", "#a"},
        Case{"hashMidLineStays", "a # b", "a # b"},
        Case{"bold", "**đậm** chữ", "đậm chữ"},
        Case{"code", "`x`", "x"},
        Case{"codeKeepsStars", "`**a**`", "**a**"},
        Case{"boldAroundLink", "**[chữ](https://a.b)**", "chữ"},
        Case{"linkWithBoldText", "[**chữ**](https://a.b)", "chữ"},
        Case{"linkWithParentheses", "[Bài](https://vi.wikipedia.org/wiki/A_(B)) xem", "Bài xem"},
        Case{"linkOtherSchemeStays", "[x](ftp://a.b)", "[x](ftp://a.b)"},
        Case{"linkWithSpaceStays", "[x](https://a b)", "[x](https://a b)"},
        Case{"linkNestedParenthesesStay", "[x](https://a((b)))", "[x](https://a((b)))"},
        Case{"fence", "trước\n```cpp\nint x;  \n```\nsau", "trước\nint x;\nsau"},
        Case{"fenceUnclosed", "```\n  code \n\n", "  code"},
        Case{"fenceKeepsMarks", "```\n**a** # b\n```", "**a** # b"},
        Case{"fenceEmpty", "```\n```", ""},
        Case{"fenceWithoutBreakIsInlineCode", "```x```", "``x``"},
        Case{"headingInsideFenceStays", "```\n# a\n```", "# a"},
        Case{"unclosedBoldStays", "**a", "**a"},
        Case{"boldAcrossLinesStays", "**a\nb**", "**a\nb**"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The fence may open and close in the middle of a line. The first break belongs to the opening
// marks; of the remaining "\n x\t\n" the tail "\t\n" is trimmed and the leading part stays, giving
// "a" + "\n x" + "b".
TEST(PlainText, FenceContentLosesOnlyTrailingSpaceAndNothingIsInserted) {
  EXPECT_EQ(plainText("a```\n\n x\t\n```b"), "a\n xb");
}

TEST(PlainText, DollarIsTheEndOfTheWholeText) {
  // ICU's "$" would also stop before a final line break and leave it out of the content.
  EXPECT_EQ(plainText("```\nx\n"), "x");
  // Here the fence is closed, so the final break lies outside it and survives. In the unclosed
  // case above the break is content and gets trimmed.
  EXPECT_EQ(plainText("```\nx```\n"), "x\n");
}

// The stray byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the bold marks around it are still
// recognised.
TEST(PlainText, InvalidUtf8IsReadWithReplacementCharacters) {
  EXPECT_EQ(plainText("**a\xff**"), "a\xEF\xBF\xBD");
}

// Plain text of an empty or blank fence is "", which would leave a preview blank, so the raw text
// is shown instead.
TEST(PreviewText, FallsBackToTheTextWhenOnlyMarkupRemains) {
  EXPECT_EQ(previewText("```\n```"), "```\n```");
  EXPECT_EQ(previewText("```\n \n```"), "```\n \n```");
  EXPECT_EQ(previewText("**a**"), "a");
}

TEST(Trim, UsesTheSystemWhiteSpaceSet) {
  EXPECT_EQ(trimSpace(" \t\n\r\v\f"), "");
  // The literals are split because "a" is a hex digit: written together, "\x1ca" would be read as
  // one escape.
  EXPECT_EQ(trimSpace("\x1c" "a" "\xEF\xBB\xBF"), "a");               // separator 28, byte order mark
  EXPECT_EQ(trimSpace("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");        // zero-width space stays
  EXPECT_EQ(trimSpace("\xC2\xA0\xE3\x80\x80 a b \xE2\x80\xAF"), "a b");  // no-break, ideographic, narrow
  EXPECT_EQ(trimEnd("  a  \n"), "  a");
}

struct StartCase {
  const char* name;
  std::string text;
  // Unset and empty are separate cases in the table, yet both accept a command addressed to some
  // other name.
  std::optional<std::string> username;
  bool expected;
};

class StartCommandTable : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartCommandTable, Decides) {
  const StartCase& c = GetParam();
  // The view borrows from the test parameter, which outlives the call.
  std::optional<std::string_view> username;
  if (c.username) username = *c.username;
  EXPECT_EQ(isStartCommand(c.text, username), c.expected);
}

// After trimming, "/start" must be followed by the end, white space or an @name of at most 64
// characters. Vertical tab separates, U+0085 does not. The command word ignores ASCII case but
// refuses U+017F for "s", whereas usernames are compared with wider Unicode folding: the Kelvin
// sign U+212A equals "k". A 65-character name fails even when there is no username to compare.
INSTANTIATE_TEST_SUITE_P(
    Commands, StartCommandTable,
    ::testing::Values(StartCase{"bare", "/start", std::nullopt, true},
                      StartCase{"capitals", "/START", std::nullopt, true},
                      StartCase{"tab", "/start\tabc", std::nullopt, true},
                      StartCase{"trimmed", "  /start  ", std::nullopt, true},
                      StartCase{"verticalTab", "/start\vx", std::nullopt, true},
                      StartCase{"nextLineIsNotASeparator", "/start\xC2\x85x", std::nullopt, false},
                      StartCase{"lettersAfter", "/starts", std::nullopt, false},
                      StartCase{"notAtStart", "x /start", std::nullopt, false},
                      StartCase{"longSIsNotS", "/\xC5\xBFtart", std::nullopt, false},
                      StartCase{"addressedCaseDiffers", "/start@My_Bot", "my_bot", true},
                      StartCase{"addressedOther", "/start@other", "my_bot", false},
                      StartCase{"addressedNoUsername", "/start@other", std::nullopt, true},
                      StartCase{"addressedEmptyUsername", "/start@other", "", true},
                      StartCase{"name64", "/start@" + std::string(64, 'a'), std::string(64, 'a'), true},
                      StartCase{"name65", "/start@" + std::string(65, 'a'), std::nullopt, false},
                      StartCase{"kelvinUsername", "/start@k", "\xE2\x84\xAA", true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo
