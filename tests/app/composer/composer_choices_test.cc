#include "app/composer/composer_choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::composer {
namespace {

ChatMessage card(int64_t id) { return ChatMessage{.id = id, .botId = 7, .fromBot = true, .text = "?"}; }
ChatButton option(std::string data) { return ChatButton{.text = data, .callbackData = data}; }

std::vector<std::string> shown(const Picks& picks) {
  std::vector<std::string> out;
  for (const Pick& p : picks) out.push_back(std::to_string(p.first.id) + ":" + *p.second.callbackData);
  return out;
}

TEST(ComposerChoicesTest, PicksStayOnePerMessageSortedAndATapOnThePickedOptionUnpicks) {
  Picks picks = chooseOption({}, card(30), option("a"), false);
  picks = chooseOption(picks, card(10), option("x"), false);
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x", "30:a"}));

  picks = chooseOption(picks, card(30), option("b"), false);  // another option of the same card
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x", "30:b"}));

  picks = chooseOption(picks, card(30), option("b"), false);  // the picked one again
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"10:x"}));

  EXPECT_TRUE(unpick(picks, 10).empty());
  EXPECT_EQ(shown(unpick(picks, 99)), (std::vector<std::string>{"10:x"}));
}

TEST(ComposerChoicesTest, AGroupCarriesOnePickAtATime) {
  Picks picks = chooseOption({}, card(10), option("a"), true);
  picks = chooseOption(picks, card(20), option("b"), true);
  EXPECT_EQ(shown(picks), (std::vector<std::string>{"20:b"}));
  EXPECT_TRUE(chooseOption(picks, card(20), option("b"), true).empty());
}

}  // namespace
}  // namespace plimo::composer
