/*
 * Checks that pattern matching gives up with an exception when a text makes it too costly, and
 * that the app's own patterns stay within the same bounds on a megabyte of text.
 */
#include "app/message_list/limited_regex.h"

#include <gtest/gtest.h>

#include "app/message_list/text_patterns.h"

namespace plimo::message_list {
namespace {

TEST(LimitedRegex, ARunawayMatchStopsAtTheBoundInsteadOfHanging) {
  const LimitedPattern nested("(a+)+$");
  icu::UnicodeString text(64, u'a', 64);
  // The final b makes the end anchor fail, so the matcher would try the ways of splitting 64
  // letters into groups, about 2^63 of them.
  text.append(u'b');
  EXPECT_THROW(nested.any(text), RegexLimitReached);
}

TEST(LimitedRegex, ADeepBacktrackingStackStopsAtTheBound) {
  const LimitedPattern deep("(?:a|b)*c");
  // Each of the 4194304 letters leaves a point to go back to, and no c ever comes to finish the
  // match.
  const icu::UnicodeString text(4 << 20, u'a', 4 << 20);
  EXPECT_THROW(deep.any(text), RegexLimitReached);
}

TEST(LimitedRegex, AMegabyteOfOrdinaryTextIsMatchedWithinTheBounds) {
  icu::UnicodeString text;
  while (text.length() < (1 << 20)) {
    text.append(u"Xin chào **bạn**, xem https://a.vn/x và `code` @someone /help\n\n```py\nx = 1\n```\n");
    text.append(icu::UnicodeString(400, u'w', 400)).append(u' ');
  }
  EXPECT_NO_THROW(patterns::marksAndTokens().all(text));
  EXPECT_NO_THROW(patterns::fencedCode().all(text));
  EXPECT_NO_THROW(patterns::headingLine().all(text));
}

TEST(LimitedRegex, AnUnclosedFenceOverAMegabyteIsMatchedWithinTheBounds) {
  icu::UnicodeString text(u"```\n");
  text.append(icu::UnicodeString(1 << 20, u'x', 1 << 20));
  std::vector<RegexMatch> fences;
  ASSERT_NO_THROW(fences = patterns::fencedCode().all(text));
  ASSERT_EQ(fences.size(), 1u);
  // A fence that is never closed runs to the end of the text as a single match.
  EXPECT_EQ(fences[0].end, text.length());
}

}  // namespace
}  // namespace plimo::message_list
