/*
 * Pins how message text becomes blocks and runs, and when a link asks before it opens. The table
 * cases go through parseRichText and describe(), which flattens the blocks into one string, so a
 * single comparison covers text, style and live spans. Tests on limits and on direction controls
 * read the runs and spans themselves. The LinkSafety tests call the functions behind the question
 * directly: the warnings, the spelled-out address, the label comparison and the refusal of other
 * schemes.
 */
#include "app/message_list/rich_text.h"

#include <string>

#include <gtest/gtest.h>

#include "app/message_list/link_safety.h"

namespace plimo::message_list {
namespace {

// One line per block: a paragraph as its runs ("text", "b:" bold, "h2:" heading level, "c:" code,
// live spans as "L!" (opens at once) or "L?" (asks) with the address, "M" with the name, "C" with
// the text sent); a code block as "code(lang)" and its text.
std::string describe(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& block : blocks) {
    if (!out.empty()) out += " | ";
    if (const auto* code = std::get_if<CodeBlock>(&block)) {
      out += "code(" + code->language + "){" + code->code + "}";
      continue;
    }
    // Whatever is not a CodeBlock is taken for a Paragraph. std::get throws
    // std::bad_variant_access on another alternative, so a new kind of block needs its own branch
    // above.
    const Paragraph& p = std::get<Paragraph>(block);
    for (const TextRun& run : p.runs) {
      out += "[";
      if (run.heading) out += "h" + std::to_string(run.heading) + ":";
      if (run.bold) out += "b:";
      if (run.code) out += "c:";
      // `live` is an index into the live spans of the same paragraph; a negative value marks a run
      // that is plain text.
      if (run.live >= 0) {
        const LiveSpan& span = p.live[run.live];
        switch (span.kind) {
          case LiveSpan::Kind::Link: out += std::string(span.opensAtOnce ? "L!" : "L?") + span.target + ":"; break;
          case LiveSpan::Kind::Mention: out += "M" + span.target + ":"; break;
          case LiveSpan::Kind::Command: out += "C" + span.target + ":"; break;
        }
      }
      out += run.text + "]";
    }
  }
  return out;
}

// Accepts two commands. For any other, nullopt leaves the text plain, as with "/nope". The
// returned string becomes the target of the command span, so "/help@some_bot" keeps its bot.
const TokenSupport kTokens{[](const std::string& command, const std::optional<std::string>& bot) -> std::optional<std::string> {
  if (command != "help" && command != "start") return std::nullopt;
  return "/" + command + (bot ? "@" + *bot : "");
}};

struct ParseCase {
  const char* name;
  std::string text;
  std::string expected;
  // When false, the parser gets a null pointer in place of kTokens, and both mentions and commands
  // stay plain text.
  bool tokens = true;
};

class RichTextParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RichTextParse, GivesTheseBlocksAndRuns) {
  EXPECT_EQ(describe(parseRichText(GetParam().text, GetParam().tokens ? &kTokens : nullptr)), GetParam().expected);
}

// Marks nest but code is literal: "**a `b`** `**c**`" gives a bold "a ", a "b" that is both bold
// and code, a space, and the code "**c**" with its asterisks. Fences swallow the line feeds next
// to them, so "x" and "y" around a block carry none. A mention of 4 letters is live, while 3 and
// 33 are plain. The case names become test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Marks, RichTextParse,
    ::testing::Values(
        ParseCase{"plain", "xin chào", "[xin chào]"},
        ParseCase{"listAndQuoteMarkersStay", "- a\n> b", "[- a\n> b]"},
        ParseCase{"htmlShowsLiterally", "<b>x</b> & <i>y</i>", "[<b>x</b> & <i>y</i>]"},
        ParseCase{"boldCodeAndNesting", "**a `b`** `**c**`", "[b:a ][b:c:b][ ][c:**c**]"},
        ParseCase{"fenceWithLanguage", "x\n```py \nprint(1)  \n```\ny", "[x] | code(py){print(1)} | [y]"},
        ParseCase{"unclosedFenceRunsToTheEnd", "```\na\nb", "code(){a\nb}"},
        ParseCase{"closingFenceOnTheCodeLine", "```\nabc```tail", "code(){abc} | [tail]"},
        ParseCase{"headingLevelOne", "# Tiêu đề\nbody", "[h1:b:Tiêu đề][\nbody]"},
        ParseCase{"headingLevelTwo", "## Hai", "[h2:b:Hai]"},
        ParseCase{"headingLevelSix", "   ###### Sáu", "[h6:b:Sáu]"},
        ParseCase{"hashWithoutSpaceStays", "#tag", "[#tag]"},
        ParseCase{"sevenHashesStay", "####### x", "[####### x]"},
        ParseCase{"headingInCodeStays", "```\n# x\n```", "code(){# x}"},
        ParseCase{"boldInHeading", "# a **b**", "[h1:b:a b]"},
        ParseCase{"bareLinkLosesTrailingStop", "xem https://a.vn/x.", "[xem ][L!https://a.vn/x:https://a.vn/x][.]"},
        ParseCase{"bareLinkLosesAPunctuationRun", "https://a.vn?!;:,.", "[L!https://a.vn:https://a.vn][?!;:,.]"},
        ParseCase{"labelEqualToAddressOpensAtOnce", "[a.vn/](https://a.vn)", "[L!https://a.vn:a.vn/]"},
        ParseCase{"otherLabelAsks", "[bấm](https://a.vn)", "[L?https://a.vn:bấm]"},
        ParseCase{"boldWordsInALabel", "[x **y**](https://a.vn)", "[L?https://a.vn:x ][b:L?https://a.vn:y]"},
        ParseCase{"addressWithParentheses", "[W](https://w.org/A_(B))", "[L?https://w.org/A_(B):W]"},
        ParseCase{"zeroWidthSpaceIsSpelledOutAndAsks", "https://a\u200b.vn", "[L?https://a\u200b.vn:https://a%E2%80%8B.vn]"},
        ParseCase{"mentionAtLineStart", "@abcd hi", "[Mabcd:@abcd][ hi]"},
        ParseCase{"mentionAfterParenthesis", "(@abcd)", "[(][Mabcd:@abcd][)]"},
        ParseCase{"threeLetterNameIsPlain", "@abc", "[@abc]"},
        ParseCase{"atAfterALetterIsPlain", "x@abcd", "[x@abcd]"},
        ParseCase{"nameOfThirtyThreeIsPlain", "@a" + std::string(32, 'b'), "[@a" + std::string(32, 'b') + "]"},
        ParseCase{"knownCommand", "/help", "[C/help:/help]"},
        ParseCase{"commandAfterParenthesis", "(/help)", "[(][C/help:/help][)]"},
        ParseCase{"commandWithBot", "/help@some_bot", "[C/help@some_bot:/help@some_bot]"},
        ParseCase{"commandAfterALetterIsPlain", "a/help", "[a/help]"},
        ParseCase{"commandFollowedBySlashIsPlain", "/help/x", "[/help/x]"},
        ParseCase{"unknownCommandIsPlain", "/nope", "[/nope]"},
        ParseCase{"withoutTokenSupportMentionsArePlain", "@abcd /help", "[@abcd /help]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RichText, ThirtyOneFencesGiveThirtyCodeBlocksAndAParagraph) {
  std::string text;
  // The line feed between two blocks makes no paragraph of its own, so 30 code blocks and the one
  // remaining paragraph add up to 31.
  for (int i = 0; i < 31; ++i) text += "```\nc" + std::to_string(i) + "\n```\n";
  const std::vector<Block> blocks = parseRichText(text);
  ASSERT_EQ(blocks.size(), 31u);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(std::holds_alternative<CodeBlock>(blocks[i])) << i;
  const auto* rest = std::get_if<Paragraph>(&blocks[30]);
  ASSERT_NE(rest, nullptr);
  // The backticks of the 31st block are read as inline marks: "``" then "`\nc30\n`" is no inline
  // code (it holds line feeds), so the text shows as typed.
  EXPECT_EQ(rest->text(), "```\nc30\n```");
}

TEST(RichText, TheThousandAndFirstMarkShowsAsTyped) {
  std::string text;
  for (int i = 0; i < 1001; ++i) text += "**b** ";
  const std::vector<Block> blocks = parseRichText(text);
  const Paragraph& p = std::get<Paragraph>(blocks.at(0));
  int bold = 0;
  // This counts runs, not marks. The two agree because the space after each "**b**" is a plain run
  // that keeps neighbouring bold runs apart.
  for (const TextRun& run : p.runs) bold += run.bold ? 1 : 0;
  EXPECT_EQ(bold, 1000);
  EXPECT_TRUE(p.text().ends_with(" **b** ")) << p.text();
}

TEST(RichText, HeadingLinesCountWithMarks) {
  std::string text;
  // The 999 headings and "**x**" use up 1000 marks, so "**y**" is the first one over the limit and
  // keeps its asterisks.
  for (int i = 0; i < 999; ++i) text += "# h\n";
  text += "**x** **y**";
  const std::vector<Block> blocks = parseRichText(text);
  const Paragraph& p = std::get<Paragraph>(blocks.at(0));
  EXPECT_TRUE(p.text().ends_with("x **y**")) << p.text();
}

TEST(RichText, AnHtmlLinkIsNotAnAnchor) {
  const std::string text = R"(<b>x</b> & <a href="http://evil">y</a>)";
  const std::vector<Block> blocks = parseRichText(text, &kTokens);
  ASSERT_EQ(blocks.size(), 1u);
  const Paragraph& p = std::get<Paragraph>(blocks[0]);
  EXPECT_EQ(p.text(), text);  // every character as typed, in order
  for (const TextRun& run : p.runs) {
    EXPECT_FALSE(run.bold);
    EXPECT_FALSE(run.code);
    // The anchor's label never becomes a link of its own, and no link shows other text than the
    // address it opens.
    if (run.live >= 0) EXPECT_EQ(run.text, p.live[run.live].target);
  }
}

TEST(RichText, DirectionControlsMakeEveryLinkAskAndIsolateIt) {
  const std::string text = "\u202e [a.vn](https://a.vn) @abcd";
  const std::vector<Block> blocks = parseRichText(text, &kTokens);
  const Paragraph& p = std::get<Paragraph>(blocks.at(0));
  ASSERT_TRUE(p.directing);
  ASSERT_EQ(p.live.size(), 2u);
  // The label "a.vn" names its address and would open at once in other text; the U+202E in this
  // paragraph is what makes it ask.
  EXPECT_FALSE(p.live[0].opensAtOnce);
  // The isolates U+2068 and U+2069 go into the plain runs on either side of a span, so its label
  // and target stay unchanged. The mention is wrapped in the same way as the link.
  EXPECT_EQ(describe(parseRichText(text, &kTokens)),
            "[\u202e \u2068][L?https://a.vn:a.vn][\u2069 \u2068][Mabcd:@abcd][\u2069]");
}

// ---- Asking before a link opens ----------------------------------------------------------------------

TEST(LinkSafety, AHiddenCharacterGivesTheFirstWarning) {
  const OpenLinkQuestion q = openLinkQuestion("https://a\u200b.vn", false);
  EXPECT_EQ(q.title, "Mở liên kết này?");
  EXPECT_EQ(q.confirm, "Mở");
  // The address to open keeps its hidden character. Only the body shown to the user spells it out,
  // as the UTF-8 bytes of U+200B: E2 80 8B.
  EXPECT_EQ(q.url, "https://a\u200b.vn");
  ASSERT_EQ(q.warnings.size(), 1u);
  EXPECT_TRUE(q.warnings[0].starts_with("Địa chỉ có ký tự ẩn"));
  EXPECT_EQ(q.body, "https://a%E2%80%8B.vn\n\n" + q.warnings[0]);
}

TEST(LinkSafety, DirectionControlsGiveTheSecondWarning) {
  const OpenLinkQuestion q = openLinkQuestion("https://a.vn", true);
  ASSERT_EQ(q.warnings.size(), 1u);
  EXPECT_TRUE(q.warnings[0].starts_with("Chữ quanh liên kết"));
  // U+202E inside the address is itself a hidden character, so the first warning joins the one
  // about the surrounding text.
  const OpenLinkQuestion both = openLinkQuestion("https://a\u202e.vn", true);
  EXPECT_EQ(both.warnings.size(), 2u);
}

TEST(LinkSafety, AnOtherLabelAsksWithTheBareAddress) {
  const OpenLinkQuestion q = openLinkQuestion("https://a.vn", false);
  EXPECT_TRUE(q.warnings.empty());
  // With no warnings the body is the address alone, without the blank line that would otherwise
  // separate them.
  EXPECT_EQ(q.body, "https://a.vn");
}

struct LabelCase {
  const char* label;
  const char* address;
  bool atOnce;
};

TEST(LinkSafety, ALabelOpensAtOnceOnlyWhenItNamesItsAddress) {
  const LabelCase cases[] = {
      {"https://a.vn", "https://a.vn", true},   {"a.vn", "https://a.vn/", true},
      {" a.vn/ ", "http://a.vn", true},          {"b.vn", "https://a.vn", false},
      {"a.vn", "https://a.vn//", false},         {"a\u200b.vn", "https://a\u200b.vn", false},
      {"https://a.vn", "https://a.vn/x", false},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(labelledLinkOpensAtOnce(icu::UnicodeString::fromUTF8(c.label), icu::UnicodeString::fromUTF8(c.address), false),
              c.atOnce)
        << c.label << " -> " << c.address;
  }
}

TEST(LinkSafety, ShownAddressSpellsOutEveryHiddenCharacter) {
  EXPECT_EQ(shownAddress("https://a.vn/x"), "https://a.vn/x");
  // Each hidden character is written as its percent-encoded UTF-8 bytes: U+00AD takes two, C2 AD,
  // and U+2066 takes three, E2 81 A6.
  EXPECT_EQ(shownAddress("https://a\u00ad\u2066b"), "https://a%C2%AD%E2%81%A6b");
  EXPECT_EQ(shownAddress("https://\u05d0.vn"), "https://%D7%90.vn");          // right-to-left script
  EXPECT_EQ(shownAddress("https://x\U000E0041"), "https://x%F3%A0%81%81");     // a tag character
}

TEST(LinkSafety, ButtonAddressesOpenOnlyAsWebAddressesAndAlwaysAsk) {
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "tg://x", "", "httpx://a", "mailto:a@b"}) {
    EXPECT_EQ(buttonLinkQuestion(refused), std::nullopt) << refused;
  }
  // The scheme is matched without regard to case, yet the address comes back exactly as given.
  for (const char* web : {"https://a.vn", "http://a.vn/x", "HTTPS://A.VN"}) {
    const auto q = buttonLinkQuestion(web);
    ASSERT_TRUE(q) << web;
    EXPECT_EQ(q->url, web);
    EXPECT_EQ(q->title, "Mở liên kết này?");
  }
}

}  // namespace
}  // namespace plimo::message_list
