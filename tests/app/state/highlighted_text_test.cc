// Found words marked inside styled runs, and server ranges marked in a snippet.
#include "app/state/highlighted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/kit/text_fold.h"

namespace plimo {
namespace {

RunPtr textRun(std::string text, std::optional<RunStyle> style = std::nullopt,
               std::optional<std::vector<RunPtr>> children = std::nullopt) {
  auto run = std::make_shared<TextRun>();
  run->text = std::move(text);
  run->style = style;
  run->children = std::move(children);
  return run;
}

RunList listOf(std::vector<RunPtr> runs) { return std::make_shared<const std::vector<RunPtr>>(std::move(runs)); }

// The query is folded into words here because FindHighlight holds folded words, not the typed
// text.
FindHighlight find(const std::string& query, bool current = false) {
  return FindHighlight{text_fold::foldWords(query), current};
}

// The leaves in order, each as its text and whether it carries the highlight colour.
std::vector<std::pair<std::string, bool>> leaves(const std::vector<RunPtr>& runs) {
  // Depth first: a run's own text comes before the leaves of its children, so the result reads in
  // display order.
  std::vector<std::pair<std::string, bool>> out;
  for (const RunPtr& run : runs) {
    if (run->embedded) out.emplace_back("\uFFFC", false);
    if (run->text && !run->text->empty()) {
      // Weight 700 on the run's own style is what counts as marked here. A parent's style is not
      // passed down, so test runs must use another weight, such as 600, for text that is merely
      // bold.
      out.emplace_back(*run->text, run->style && run->style->weight == 700);
    }
    if (run->children) {
      auto inner = leaves(*run->children);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

TEST(HighlightSpansTest, NothingToMarkGivesBackTheVeryList) {
  RunList runs = listOf({textRun("hello world")});
  const PlimoPalette& p = PlimoPalette::dark();
  // RunList is a shared pointer, so these compare identity: with no highlight, no words or no
  // match the same list must come back, not an equal copy.
  EXPECT_EQ(highlightSpans(runs, std::nullopt, p), runs);
  EXPECT_EQ(highlightSpans(runs, FindHighlight{}, p), runs);
  EXPECT_EQ(highlightSpans(runs, find("zebra"), p), runs);
  EXPECT_NE(highlightSpans(runs, find("world"), p), runs);
}

TEST(HighlightSpansTest, AWordSplitAcrossTwoRunsIsMarkedInBothKeepingEachRunsTap) {
  RunStyle bold{.colour = 1, .weight = 600};
  auto tap = std::make_shared<const std::function<void()>>([] {});
  auto link = std::make_shared<TextRun>();
  link->text = "lo there";
  link->onTap = tap;
  link->cursor = "pointer";
  RunPtr hel = textRun("Hel", bold);
  RunList out = highlightSpans(listOf({hel, link}), find("hello"), PlimoPalette::dark());
  ASSERT_EQ(out->size(), 2u);
  // The runs are searched as one text, "Hello there". The match covers units 0 to 5: all three of
  // "Hel", then the first two of the link, which is therefore cut into "lo" and " there".
  EXPECT_EQ(leaves(*out), (std::vector<std::pair<std::string, bool>>{{"Hel", true}, {"lo", true}, {" there", false}}));
  // The first run keeps its own style around its chunks; the link's chunks keep its tap and cursor.
  EXPECT_EQ((*out)[0]->style, bold);
  for (const RunPtr& chunk : *(*out)[1]->children) {
    EXPECT_EQ(chunk->onTap, tap);
    EXPECT_EQ(chunk->cursor, "pointer");
  }
}

TEST(HighlightSpansTest, AnEmbeddedRunCountsOneUnitAndSeparatesWords) {
  auto icon = std::make_shared<TextRun>();
  icon->embedded = true;
  // The first "cat" takes units 0 to 3, the embedded run unit 3, and "dog cat" starts at 4, so the
  // second "cat" starts at 8. Counting the embedded run as nothing would shift that mark by one.
  RunList out = highlightSpans(listOf({textRun("cat"), icon, textRun("dog cat")}), find("cat"), PlimoPalette::dark());
  EXPECT_EQ(leaves(*out), (std::vector<std::pair<std::string, bool>>{
                              {"cat", true}, {"\uFFFC", false}, {"dog ", false}, {"cat", true}}));
  EXPECT_EQ((*out)[1], icon);
}

TEST(HighlightSpansTest, AnUnchangedParentIsKeptAndOnlyTheCurrentRowIsUnderlined) {
  RunPtr plainChild = textRun("nothing ");
  auto parent = std::make_shared<TextRun>();
  parent->children = std::vector<RunPtr>{plainChild};
  RunList out = highlightSpans(listOf({parent, textRun("apple")}), find("apple", true), PlimoPalette::light());
  // No leaf under this parent matches, so the same pointer is passed on although another run in
  // the list was rebuilt.
  EXPECT_EQ((*out)[0], parent);
  const RunStyle& style = *(*(*out)[1]->children)[0]->style;
  EXPECT_EQ(style.colour, PlimoPalette::light().tealText);
  EXPECT_EQ(style.underline, 2.0);
  RunList other = highlightSpans(listOf({textRun("apple")}), find("apple", false), PlimoPalette::light());
  EXPECT_FALSE((*(*other)[0]->children)[0]->style->underline);
}

TEST(HighlightSpansTest, TheRangeCacheRecomputesTheLeastRecentlyUsedAfter512Pairs) {
  const PlimoPalette& p = PlimoPalette::dark();
  // Each call builds a new list, so a cache hit has to come from equal text and query, not from
  // the same run object.
  auto mark = [&](int i) { highlightSpans(listOf({textRun("word" + std::to_string(i))}), find("word"), p); };
  mark(0);
  // The counter is shared by the whole process and keeps growing, so the test compares differences
  // from this point.
  size_t before = highlightRangeComputations();
  mark(0);
  EXPECT_EQ(highlightRangeComputations(), before);
  // With word0 these make 513 pairs, one more than fit, so word0 goes. Computing it again pushes
  // out the next oldest, while word512 is still there.
  for (int i = 1; i <= 512; ++i) mark(i);
  EXPECT_EQ(highlightRangeComputations(), before + 512);
  mark(0);  // pushed out by the 512 newer pairs
  EXPECT_EQ(highlightRangeComputations(), before + 513);
  mark(512);
  EXPECT_EQ(highlightRangeComputations(), before + 513);
}

TEST(HighlightTextTest, WrapsTheMarkedChunksInTheGivenStyle) {
  RunStyle title{.colour = 7};
  TextRun out = highlightText("voice note about rice", title, find("rice"), PlimoPalette::dark());
  // The given style sits on the returned run, and the marked and plain chunks are its children.
  EXPECT_EQ(out.style, title);
  EXPECT_EQ(leaves(*out.children),
            (std::vector<std::pair<std::string, bool>>{{"voice note about ", false}, {"rice", true}}));
}

TEST(MarkedTextTest, BadRangesNeverRepeatOrLoseTextAndNeverSplitACharacter) {
  struct Case {
    std::string text;
    // Start and length in UTF-16 units, as a server might send them: overlapping, negative, empty
    // or past the end.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<std::pair<std::string, bool>> chunks;
  };
  // In "hello world" the second range covers 3 to 7, but 0 to 5 is already used, so just " w" is
  // added. An empty range at 1 cuts "abc" without marking anything, and (-4, 2) ends before the
  // text. A length of INT64_MAX from 1 must be clamped, since adding the two would overflow. In
  // "x😀y" the emoji takes units 1 and 2: (2, 1) starts inside it and widens to 1 to 3, while (1,
  // 1) ends inside it and shrinks to nothing.
  const std::vector<Case> cases = {
      {"hello", {}, {{"hello", false}}},
      {"hello world", {{0, 5}, {3, 4}}, {{"hello", true}, {" w", true}, {"orld", false}}},
      {"abc", {{1, 0}, {10, 5}, {-4, 2}}, {{"a", false}, {"bc", false}}},
      {"abc", {{1, INT64_MAX}}, {{"a", false}, {"bc", true}}},
      {"abc", {{INT64_MAX, INT64_MAX}}, {{"abc", false}}},
      // An edge inside the surrogate pair of 😀 snaps to its start: the emoji is never cut.
      {"x😀y", {{2, 1}}, {{"x", false}, {"😀", true}, {"y", false}}},
      {"x😀y", {{1, 1}}, {{"x", false}, {"😀y", false}}},
  };
  for (const Case& c : cases) {
    TextRun out = markedText(c.text, c.ranges, PlimoPalette::dark());
    EXPECT_EQ(leaves(*out.children), c.chunks) << c.text;
    std::string joined;
    for (const auto& [text, marked] : leaves(*out.children)) joined += text;
    EXPECT_EQ(joined, c.text);
    // A cut between the bytes of the emoji would leave a chunk with broken UTF-8.
    EXPECT_TRUE(kit::isValidUtf8(joined));
  }
}

}  // namespace
}  // namespace plimo
