/*
 * Checks how picked options are held before a send and how their lines are laid out. The pick
 * functions take a list and return a new one, so callers must keep the result. The layout checks
 * split a headed line at its arrow and then share a pixel width between head and label, with text
 * measured by a function passed in.
 */
#include "app/composer/composer_choices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kit/text.h"

namespace plimo::composer {
namespace {

ChatMessage card(int64_t id) { return ChatMessage{.id = id, .botId = 7, .fromBot = true, .text = "?"}; }
ChatButton option(std::string data) { return ChatButton{.text = data, .callbackData = data}; }

// Writes each pick as message id and callback data, for example "30:a". The data is dereferenced
// unchecked, so the picks need buttons that carry it.
std::vector<std::string> shown(const Picks& picks) {
  std::vector<std::string> out;
  for (const Pick& p : picks) out.push_back(std::to_string(p.first.id) + ":" + *p.second.callbackData);
  return out;
}

TEST(ComposerChoicesTest, PicksStayOnePerMessageSortedAndATapOnThePickedOptionUnpicks) {
  Picks picks = chooseOption({}, card(30), option("a"), false);
  picks = chooseOption(picks, card(10), option("x"), false);
  // Card 30 was picked first, yet 10 stands in front: the order follows the message ids, not the
  // taps.
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x", "30:a"}));

  picks = chooseOption(picks, card(30), option("b"), false);  // another option of the same card
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x", "30:b"}));

  picks = chooseOption(picks, card(30), option("b"), false);  // the picked one again
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x"}));

  EXPECT_TRUE(unpick(picks, 10).empty());
  EXPECT_EQ(shown(unpick(picks, 99)), (std::vector<std::string>{"10:x"}));
}

// The last argument set to true makes a new pick replace the one on another card. Tapping the
// picked option again still empties the list.
TEST(ComposerChoicesTest, AGroupCarriesOnePickAtATime) {
  Picks picks = chooseOption({}, card(10), option("a"), true);
  picks = chooseOption(picks, card(20), option("b"), true);
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"20:b"}));
  EXPECT_TRUE(chooseOption(picks, card(20), option("b"), true).empty());
}

TEST(ComposerChoicesTest, ASendDropsOnlyThePicksItCarried) {
  const Picks picks = chooseOption(chooseOption({}, card(10), option("x"), false), card(30), option("a"), false);
  // The card was picked again with another option while the send ran: that pick stays.
  const Picks sent{{card(10), option("x")}, {card(30), option("b")}};
  // Card 10 matches in id and data and goes. Card 30 was sent with "b" but now holds "a", so
  // comparing ids alone would lose the newer pick.
  EXPECT_EQ(shown(unpickSent(picks, sent)), (std::vector<std::string>{"30:a"}));
  EXPECT_EQ(shown(unpickSent(picks, {})), shown(picks));
}

TEST(ComposerChoicesTest, TheListOfPicksTakesAQuarterOfTheRoomBetweenOneAndAHalfAndFourRows) {
  // A row is 34 px, so the bounds are 51 and 136. A room of 400 gives 100, 160 would give 40 and
  // is raised to 51, and 2000 would give 500 and is held at 136.
  const std::pair<double, int> cases[] = {{0, 51}, {160, 51}, {400, 100}, {544, 136}, {2000, 136}};
  for (const auto& [room, limit] : cases) EXPECT_EQ(choicesListLimit(room), limit) << room;
}

TEST(ComposerChoicesTest, PickLinesShowOnOneLineAndSplitIntoHeadAndLabel) {
  // A run of white space becomes one space only if it contains a line break; the double space
  // before "d" stays.
  EXPECT_EQ(oneLine("a \n  b\n\nc  d"), "a b c  d");
  EXPECT_EQ(oneLine("no break  here"), "no break  here");
  using Split = std::optional<std::pair<std::string, std::string>>;
  // The head keeps its opening quote, and the label may hold a line break.
  EXPECT_EQ(splitPickLine("«Ăn gì?» → Phở\nbò"), (Split{{"«Ăn gì?", "Phở\nbò"}}));
  EXPECT_EQ(splitPickLine("Phở"), Split{});
  EXPECT_EQ(splitPickLine("«Ăn gì?» → "), Split{});
}

// Every character is 10 px wide, "…" too.
double tenEach(std::string_view text) { return 10.0 * static_cast<double>(kit::graphemeCount(text)); }

TEST(ComposerChoicesTest, AHeadedLineKeepsUpToSixtyPercentForTheLabelAndCutsTheHead) {
  const std::string arrow = "» → ";  // 40 px
  struct Case {
    const char* name;
    std::string head;
    std::string label;
    int width;
    std::string shownHead;
    int labelLimit;
  };
  // The arrow part "» → " takes 40 px. At 200 px the label may use at most 120. "Phở" needs 30,
  // leaving 130 for the head: the quote, eleven letters and the mark. A 400 px label takes its
  // full 120 and leaves 40. When everything fits, the label's limit is simply the rest: 300 - 40 -
  // 70 = 190.
  const Case cases[] = {
      {"everything fits", "«Ăn gì?", "Phở", 300, "«Ăn gì?", 190},
      {"a short label leaves the head its room", "«" + std::string(30, 'h'), "Phở", 200, "«" + std::string(11, 'h') + "…",
       120},
      {"a long label takes 60 %, the head the rest", "«" + std::string(30, 'h'), std::string(40, 'l'), 200,
       "«" + std::string(2, 'h') + "…", 120},
      {"no room: the mark alone", "«" + std::string(30, 'h'), std::string(40, 'l'), 100, "…", 60},
      {"spaces before the mark go", "«ab      cdefghijklmnop", std::string(40, 'l'), 200, "«ab…", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadedFit fit = fitHeadedLine(c.head, c.label, c.width, tenEach);
    EXPECT_EQ(fit.head, c.shownHead);
    EXPECT_EQ(fit.labelLimit, c.labelLimit);
  }
}

}  // namespace
}  // namespace plimo::composer
