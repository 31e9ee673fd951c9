/*
 * Checks the measurements and texts a message bubble is built from. Widths come from the window,
 * while corners, padding and gaps come from a segment's place among its siblings, so that a long
 * message cut into pieces still looks like one bubble. The segment tests first cut a text into a
 * list, then ask for the content of one piece by its index.
 */
#include "app/message_list/bubble_layout.h"

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::message_list {
namespace {

TEST(BubbleWidths, FollowTheWindowWithinTheirBounds) {
  struct Case {
    double window, max, media, voice, quote;
  };
  // The rows fit W as 86% of the window, held between 260 and 760: 600 gives 516, while 300 would
  // give 258 and is raised to 260. Media and voice fit W less 24, capped at 420 and 300, so W 344
  // gives 320 and 300.
  const Case cases[] = {
      {1200, 760, 420, 300, 220},  // W capped
      {600, 516, 420, 300, 220},
      {400, 344, 320, 300, 220},
      {300, 260, 236, 236, 220},  // W at its floor
      {200, 260, 236, 236, 220},
  };
  for (const Case& c : cases) {
    const BubbleWidths w = bubbleWidths(c.window);
    EXPECT_DOUBLE_EQ(w.max, c.max) << c.window;
    EXPECT_DOUBLE_EQ(w.media, c.media) << c.window;
    EXPECT_DOUBLE_EQ(w.voice, c.voice) << c.window;
    EXPECT_DOUBLE_EQ(w.quote, c.quote) << c.window;
  }
}

TEST(BubbleBox, SegmentsJoinEdgeToEdgeAndTheLastPointsAtTheSender) {
  const BubbleBox single = bubbleBox(true, 0, 1);
  // The two top corners come first. The small radius of 4 sits in third or fourth place, depending
  // on the first argument.
  EXPECT_EQ(single.corners, (Corners{16, 16, 4, 16}));
  EXPECT_EQ(bubbleBox(false, 0, 1).corners, (Corners{16, 16, 16, 4}));
  EXPECT_DOUBLE_EQ(single.padTop, 9);
  EXPECT_DOUBLE_EQ(single.padBottom, 7);
  EXPECT_FALSE(single.fullWidth);

  const BubbleBox first = bubbleBox(false, 0, 3);
  const BubbleBox middle = bubbleBox(false, 1, 3);
  const BubbleBox last = bubbleBox(false, 2, 3);
  EXPECT_EQ(first.corners, (Corners{16, 16, 0, 0}));
  EXPECT_EQ(middle.corners, (Corners{0, 0, 0, 0}));
  EXPECT_EQ(last.corners, (Corners{0, 0, 16, 4}));
  EXPECT_DOUBLE_EQ(first.gapAbove, 3);
  EXPECT_DOUBLE_EQ(first.gapBelow, 0);
  // One sum stands for four zeros: any padding or gap on a middle segment would open a seam
  // between its neighbours.
  EXPECT_DOUBLE_EQ(middle.padTop + middle.padBottom + middle.gapAbove + middle.gapBelow, 0);
  EXPECT_DOUBLE_EQ(last.gapBelow, 3);
  EXPECT_TRUE(middle.fullWidth);
}

TEST(SegmentContent, CarriesFencesAndStaysInsideTheShownText) {
  icu::UnicodeString text(u"intro\n\n```py\n");
  // Ten units a line makes about 9000 in all, enough to force at least one cut.
  for (int i = 0; i < 900; ++i) text.append(u"x = 1 + 2\n");
  text.append(u"```\n");
  const SegmentList segments(textSegments(text));
  ASSERT_GE(segments.size(), 2u);
  const SegmentContent second = segmentContent(text, segments, 1);
  // A cut inside a code block closes the fence in the earlier piece and opens it again, language
  // included, in the later one, so each piece can be rendered alone.
  if (segments.fences(1).openFence) EXPECT_TRUE(second.text.startsWith(u"```py\n"));
  const SegmentContent first = segmentContent(text, segments, 0);
  if (segments.fences(0).closeFence) EXPECT_TRUE(first.text.endsWith(u"\n```"));
  // A shown text shorter than the cut text: the last segment is clamped, never read past the end.
  const size_t last = segments.size() - 1;
  // The list still describes the full text, while this copy ends five units into the last piece.
  const icu::UnicodeString shorter(text, 0, segments.startOf(last) + 5);
  icu::UnicodeString expected;
  if (segments.fences(last).openFence) expected.append(*segments.fences(last).openFence).append(u'\n');
  expected.append(shorter, segments.startOf(last), 5);
  EXPECT_EQ(segmentContent(shorter, segments, last).text, expected);
}

TEST(SegmentContent, ABlankLineBeforeFollowsAParagraphCut) {
  icu::UnicodeString text(3000, u'a', 3000);
  text.append(u"\n\n").append(icu::UnicodeString(3000, u'b', 3000));
  const SegmentList segments(textSegments(text));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_FALSE(segmentContent(text, segments, 0).blankLineBefore);
  EXPECT_TRUE(segmentContent(text, segments, 1).blankLineBefore);
}

TEST(MetaText, JoinsViaEditedAndTime) {
  setCurrentLanguage("vi");
  EXPECT_EQ(metaText(std::nullopt, false, 9, 5), "09:05");
  // An absent part takes its separator with it, and an empty name counts as absent, as the next
  // case shows.
  EXPECT_EQ(metaText(std::string("bot"), true, 23, 59), "qua bot · đã sửa · 23:59");
  EXPECT_EQ(metaText(std::string(""), true, 0, 0), "đã sửa · 00:00");
}

}  // namespace
}  // namespace plimo::message_list
