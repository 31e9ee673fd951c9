#include "app/message_list/text_segments.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/message_list/segment_cache.h"

namespace plimo::message_list {
namespace {

icu::UnicodeString repeat(UChar32 c, int32_t count) { return icu::UnicodeString(count, c, count); }

icu::UnicodeString u(const char* utf8) { return icu::UnicodeString::fromUTF8(utf8); }

std::vector<int32_t> lengths(const SegmentTexts& segments) {
  std::vector<int32_t> out;
  for (const auto& s : segments) out.push_back(s.length());
  return out;
}

icu::UnicodeString joined(const SegmentTexts& segments) {
  icu::UnicodeString out;
  for (const auto& s : segments) out.append(s);
  return out;
}

// A text of `n` units of "a" with the given strings written over it at the given offsets.
icu::UnicodeString textWith(int32_t n, std::vector<std::pair<int32_t, icu::UnicodeString>> inserts) {
  icu::UnicodeString text = repeat(u'a', n);
  for (auto& [at, what] : inserts) text.replace(at, what.length(), what);
  return text;
}

// ---- Where a text is cut ---------------------------------------------------------------------------

struct CutCase {
  const char* name;
  icu::UnicodeString text;
  std::vector<int32_t> expected;
};

class TextSegmentsCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TextSegmentsCut, CutsAtTheExpectedLengths) {
  const SegmentTexts segments = textSegments(GetParam().text);
  EXPECT_EQ(lengths(segments), GetParam().expected);
  EXPECT_EQ(joined(segments), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TextSegmentsCut,
    ::testing::Values(
        CutCase{"exactlyTheMaximumIsOneSegment", repeat(u'a', 4000), {4000}},
        CutCase{"oneUnitMoreIsCutHard", repeat(u'a', 4001), {4000, 1}},
        // A paragraph end between 1000 and 2000 wins over everything else.
        CutCase{"firstCutAtAParagraphEnd", textWith(4001, {{1199, u("\n\n")}}), {1201, 2800}},
        // Blank lines start at 1500 and 3000: each segment ends just after one.
        CutCase{"blankLinesAt1500And3000",
                textWith(5000, {{1499, u("\n\n")}, {2999, u("\n\n")}}),
                {1501, 1500, 1999}},
        CutCase{"noBreaksNoSpaces", repeat(u'a', 9000), {4000, 4000, 1000}},
        // An emoji across 4000: the cut steps back before its high half.
        CutCase{"surrogateStepBack", textWith(9000, {{3999, u("😀")}}), {3999, 4000, 1001}},
        // A line end after the goal but inside the maximum.
        CutCase{"lineEndAfterGoal", textWith(4500, {{2999, u("\n")}}), {3000, 1500}},
        // A blank line inside a code block is not a paragraph end.
        CutCase{"blankLineInCodeIsNoParagraph",
                textWith(4500, {{100, u("```\nx\n\nyy\n```")}, {2999, u("\n")}}),
                {3000, 1500}},
        // The rest fits: one more segment after a first cut.
        CutCase{"restFitsInOne", textWith(6000, {{2499, u("\n\n")}}), {2501, 3499}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextSegments, WordCutsEndJustAfterASpace) {
  icu::UnicodeString text;
  while (text.length() < 9000) text.append(u("lorem "));
  text.truncate(9000);
  const SegmentTexts segments = textSegments(text);
  ASSERT_GT(segments.size(), 2u);
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    EXPECT_LE(segments[i].length(), 4000);
    EXPECT_EQ(segments[i].charAt(segments[i].length() - 1), u' ') << "segment " << i;
  }
  EXPECT_EQ(joined(segments), text);
}

TEST(TextSegments, ABareAddressAcrossTheWordCutMovesWhole) {
  // Spaces until 3500, then a 1000-unit address: the cut may not fall inside it.
  icu::UnicodeString text;
  while (text.length() < 3500) text.append(u("word "));
  const int32_t addressStart = text.length();
  text.append(u("https://example.com/")).append(repeat(u'x', 980));
  text.append(u(" tail")).append(repeat(u'b', 500));
  const SegmentTexts segments = textSegments(text);
  EXPECT_EQ(segments[0].length(), addressStart);
  EXPECT_EQ(joined(segments), text);
}

// ---- Code fences ------------------------------------------------------------------------------------

TEST(TextSegments, ALongCodeBlockIsClosedAndReopenedAcrossTheCut) {
  icu::UnicodeString text = repeat(u'p', 1500);
  text.append(u("\n```python\n"));
  for (int i = 0; i < 600; ++i) text.append(u("x = 1 + 2\n"));  // 6000 units of code
  text.append(u("```\n")).append(repeat(u'q', 1500));
  const SegmentTexts segments = textSegments(text);
  const std::vector<FencePair> fences = fencesFor(segments);
  ASSERT_EQ(fences.size(), segments.size());
  size_t closed = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!fences[i].closeFence) continue;
    ++closed;
    EXPECT_EQ(*fences[i].closeFence, u("```"));
    ASSERT_LT(i + 1, segments.size());
    ASSERT_TRUE(fences[i + 1].openFence) << "segment " << i + 1;
    EXPECT_EQ(*fences[i + 1].openFence, u("```python"));
  }
  EXPECT_GE(closed, 1u);
  EXPECT_FALSE(fences.front().openFence);
  EXPECT_FALSE(fences.back().closeFence);
  EXPECT_EQ(joined(segments), text);
}

TEST(TextSegments, ACutOnAFenceLineMovesTheBlockToTheNextSegment) {
  // The only line end in reach is just after the fence line of a block starting at 2500.
  icu::UnicodeString text = repeat(u'a', 2500);
  text.append(u("```js\n")).append(repeat(u'c', 3000)).append(u("\n```"));
  const SegmentTexts segments = textSegments(text);
  EXPECT_EQ(segments[0].length(), 2500);
  EXPECT_TRUE(segments[1].startsWith(u("```js\n")));
}

TEST(TextSegments, ACutBeforeTheClosingFenceTakesTheFenceAlong) {
  // Code ends at 3000, the closing backticks sit two blank lines later: they stay with the code.
  icu::UnicodeString text(u("```\n"));
  text.append(repeat(u'c', 2996)).append(u("\n\n\n```\n")).append(repeat(u'z', 3000));
  const SegmentTexts segments = textSegments(text);
  EXPECT_TRUE(segments[0].endsWith(u("```\n")));
  EXPECT_EQ(fencesFor(segments)[0].closeFence, std::nullopt);
}

// ---- Opening segments -------------------------------------------------------------------------------

TEST(OpeningSegments, TheHeadIsCutIntoSmallPieces) {
  const icu::UnicodeString text = textWith(5000, {{1499, u("\n\n")}, {2999, u("\n\n")}});
  const SegmentTexts segments = openingSegments(text);
  EXPECT_EQ(lengths(segments), (std::vector<int32_t>{600, 600, 301, 1500, 1999}));
}

struct HeadCase {
  const char* name;
  icu::UnicodeString text;
};

class OpeningSegmentsKeepHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(OpeningSegmentsKeepHead, WhenPiecesWouldReadDifferently) {
  EXPECT_EQ(openingSegments(GetParam().text).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OpeningSegmentsKeepHead,
    ::testing::Values(
        // A heading line from 500 to 700 would be split by the cut at 600.
        HeadCase{"headingLineAcrossACut", textWith(5000, {{499, u("\n# ")}, {1499, u("\n\n")}, {2999, u("\n\n")}})},
        // A code block from 10 to 899 whose body has no line end to cut at.
        HeadCase{"codeBlockAcrossACut",
                 textWith(5000, {{10, u("```\n")}, {896, u("```")}, {1499, u("\n\n")}, {2999, u("\n\n")}})},
        // The second piece would begin with "# " in mid-line.
        HeadCase{"pieceStartingWithAHeadingMarker",
                 textWith(5000, {{600, u("# ")}, {1499, u("\n\n")}, {2999, u("\n\n")}})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Invariants over random texts -------------------------------------------------------------------

icu::UnicodeString randomText(std::mt19937& random) {
  static const char* kPieces[] = {"a",  "bc", " ", " ", "\n", "\n\n", "😀", "Việt", "```py\n", "```",
                                  "**", "`",  "https://x.org/a", "@someone", "/start", "# ", "[l](https://y.z)"};
  std::uniform_int_distribution<int> length(0, 14000);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> run(1, 400);
  const int target = length(random);
  icu::UnicodeString text;
  while (text.length() < target) {
    const size_t p = piece(random);
    const int times = p == 0 ? run(random) : 1;
    for (int i = 0; i < times; ++i) text.append(u(kPieces[p]));
  }
  return text;
}

void expectSound(const icu::UnicodeString& text, const SegmentTexts& segments, int32_t max) {
  ASSERT_EQ(joined(segments), text);
  for (const auto& s : segments) {
    EXPECT_GT(s.length(), 0);
    EXPECT_LE(s.length(), max);
    EXPECT_FALSE(U16_IS_LEAD(s.charAt(s.length() - 1))) << "a segment ends inside a surrogate pair";
  }
}

TEST(TextSegments, RandomTextsJoinBackStayBoundedAndKeepSurrogatePairs) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 300; ++round) {
    const icu::UnicodeString text = randomText(random);
    SCOPED_TRACE(round);
    expectSound(text, textSegments(text), 4000);
    const SegmentTexts opening = openingSegments(text);
    expectSound(text, opening, 4000);
    EXPECT_EQ(fencesFor(opening).size(), opening.size());
  }
}

// ---- The cache ---------------------------------------------------------------------------------------

TEST(SegmentCache, TheSameMessageGetsTheSameListAndAnEditACutAnew) {
  SegmentCache cache;
  const icu::UnicodeString text = repeat(u'a', 9000);
  const Segments first = cache.segmentsFor(7, std::nullopt, text);
  EXPECT_EQ(cache.segmentsFor(7, std::nullopt, text), first);
  const Segments edited = cache.segmentsFor(7, 1700000000, text);
  EXPECT_NE(edited, first);
  EXPECT_EQ(edited->texts(), first->texts());
}

TEST(SegmentCache, KeepsTheSixtyFourMostRecentlyUsed) {
  SegmentCache cache;
  const icu::UnicodeString text = repeat(u'a', 4500);
  const Segments oldest = cache.segmentsFor(0, std::nullopt, text);
  for (int64_t id = 1; id < 64; ++id) cache.segmentsFor(id, std::nullopt, text);
  EXPECT_EQ(cache.segmentsFor(0, std::nullopt, text), oldest);  // now the newest
  cache.segmentsFor(64, std::nullopt, text);                       // evicts id 1
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_EQ(cache.segmentsFor(0, std::nullopt, text), oldest);
}

TEST(SegmentCache, SegmentsFollowTheTextTheRowShows) {
  // The same message shown with a shorter text (a drawn choice hides its listing) is cut from that
  // text: the segments join to it and their offsets stay inside it.
  SegmentCache cache;
  const icu::UnicodeString full = textWith(9000, {{1999, u("\n\n")}, {6999, u("\n\n")}});
  const icu::UnicodeString shown(full, 0, 5000);
  cache.segmentsFor(3, std::nullopt, full);
  const Segments segments = cache.segmentsFor(3, std::nullopt, shown);
  EXPECT_EQ(joined(segments->texts()), shown);
  EXPECT_LE(segments->startOf(segments->size() - 1), shown.length());
}

TEST(SegmentCache, FencesOutsideTheListAreARangeError) {
  SegmentCache cache;
  const Segments segments = cache.segmentsFor(1, std::nullopt, repeat(u'a', 9000));
  EXPECT_NO_THROW(segments->fences(segments->size() - 1));
  EXPECT_THROW(segments->fences(segments->size()), std::out_of_range);
}

// ---- Notification preview ---------------------------------------------------------------------------

TEST(NotifyPreview, CutsAfterTwoHundredCodePoints) {
  const icu::UnicodeString two_hundred = repeat(u'a', 200);
  EXPECT_EQ(notifyPreview(two_hundred), two_hundred);
  icu::UnicodeString cut = two_hundred;
  cut.append(static_cast<UChar>(0x2026));
  EXPECT_EQ(notifyPreview(repeat(u'a', 201)), cut);

  icu::UnicodeString emoji;
  for (int i = 0; i < 300; ++i) emoji.append(u("😀"));
  const icu::UnicodeString preview = notifyPreview(emoji);
  EXPECT_EQ(preview.length(), 401);
  EXPECT_EQ(preview.countChar32(), 201);
  EXPECT_EQ(notifyPreview(std::string("xin chào")), "xin chào");
}

}  // namespace
}  // namespace plimo::message_list
