/*
 * Checks the card data a toast window is started with and the column those cards are laid out in.
 * ToastArgs travels as JSON behind a "toast:" prefix in the third command line argument, and the
 * tests take it both ways, with malformed and non-UTF-8 input. ToastColumn is then given cards in
 * various states and a height, and the resulting slot heights are compared.
 */
#include "app/desktop/gtk/toast_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/gtk/toast_column.h"

namespace plimo::desktop {
namespace {

TEST(ToastArgsTest, ACardReadsAndWritesItsKeysInOrderAndOnlyWhenTheySaySomething) {
  // The input sets "collapsing" without "leaving" and mixes in two entries that are no usable
  // buttons: one without an id and a bare number.
  const std::optional<ToastArgs> card = ToastArgs::fromJson(Json::parse(
      R"({"id":"c1","title":"Anna","body":"hi","collapsing":true,"avatar_id":7,"kind":"call",
          "buttons":[{"id":"accept","label":"Nghe"},{"label":"no id"},5,{"id":"decline"}]})"));
  ASSERT_TRUE(card.has_value());
  EXPECT_TRUE(card->leaving) << "a collapsing card is leaving too";
  EXPECT_TRUE(card->collapsing);
  EXPECT_EQ(card->lang, "vi");
  ASSERT_EQ(card->buttons.size(), 2u) << "buttons without a text id are skipped";
  EXPECT_EQ(card->buttons[1].label, "");
  // The text is compared as a whole, so key order counts. The "lang" and "leaving" keys appear
  // although the input had neither, because reading filled them in.
  EXPECT_EQ(card->toJson().dump(),
            R"({"id":"c1","title":"Anna","body":"hi","lang":"vi","avatar_id":7,"leaving":true,"collapsing":true,)"
            R"("kind":"call","buttons":[{"id":"accept","label":"Nghe"},{"id":"decline","label":""}]})");
  EXPECT_EQ(ToastArgs::fromJson(card->toJson()), card);

  // An unknown kind and an avatar of the wrong type are dropped without refusing the card. Title,
  // body and language are written even when they hold only defaults.
  const std::optional<ToastArgs> plain = ToastArgs::fromJson(Json::parse(R"({"id":"m","kind":"video","avatar":3})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->isCall());
  EXPECT_EQ(plain->avatar, "");
  EXPECT_EQ(plain->toJson().dump(), R"({"id":"m","title":"","body":"","lang":"vi"})");
}

TEST(ToastArgsTest, OneMalformedCardRefusesTheWholeList) {
  // A wrong type in a title, language or button label refuses the card, and one refused card
  // refuses the list. An empty list is valid, but the prefix and the array around the cards are
  // required.
  const std::pair<std::string, bool> cases[] = {
      {R"(toast:[{"id":"a"},{"id":"b","title":"B"}])", true},
      {R"(toast:[])", true},
      {R"(toast:[{"id":"a"},{"title":"no id"}])", false},
      {R"(toast:[{"id":"a","title":5}])", false},
      {R"(toast:[{"id":"a","lang":null}])", false},
      {R"(toast:[{"id":"a","buttons":[{"id":"x","label":1}]}])", false},
      {R"(toast:{"id":"a"})", false},
      {R"(toast:[{"id":"a"})", false},
      {R"([{"id":"a"}])", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(ToastArgs::decodeList(text).has_value(), valid) << text;
}

TEST(ToastArgsTest, OnlyAToastCommandLineMakesAToastWindow) {
  const std::string list = ToastArgs::encodeList({ToastArgs{.id = "a", .title = "A"}});
  // The first argument must be "multi_window" and the third must decode as a list; further
  // arguments are ignored.
  EXPECT_TRUE(ToastArgs::fromEntrypoint({"multi_window", "1", list, "extra"}).has_value());
  EXPECT_FALSE(ToastArgs::fromEntrypoint({"multi_window", "1"}).has_value());
  EXPECT_FALSE(ToastArgs::fromEntrypoint({"--hidden", "1", list}).has_value());
  EXPECT_FALSE(ToastArgs::fromEntrypoint({"multi_window", "1", "toast:[{}]"}).has_value());
  EXPECT_EQ(ToastArgs::fromEntrypoint({"multi_window", "1", list})->front().title, "A");
}

// A card whose title or text holds bytes that are not UTF-8 still goes to its window, the bad bytes
// as U+FFFD.
TEST(ToastArgsTest, TextsThatAreNotUtf8StillMakeTheList) {
  std::string list;
  // 0xE9 and 0xE1 each open a three-byte UTF-8 sequence that the text does not continue, so each
  // is replaced on its own and the letters around it stay.
  ASSERT_NO_THROW(list = ToastArgs::encodeList({ToastArgs{.id = "a", .title = "caf\xe9", .body = "b\xe1o.pdf"}}));
  const std::optional<std::vector<ToastArgs>> back = ToastArgs::decodeList(list);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->front().title, "caf\uFFFD");
  EXPECT_EQ(back->front().body, "b\uFFFDo.pdf");
}

std::vector<ToastArgs> cards(const std::string& states) {
  // One letter a card: "s" staying, "l" leaving, "c" collapsing.
  std::vector<ToastArgs> out;
  for (char c : states) {
    // The position in the list makes each id unique, for example "s0", "c1", "c2", "s3".
    ToastArgs card{.id = std::string(1, c) + std::to_string(out.size())};
    // A collapsing card is marked as leaving as well, the same rule that reading from JSON
    // applies.
    card.leaving = c != 's';
    card.collapsing = c == 'c';
    out.push_back(card);
  }
  return out;
}

TEST(ToastColumnTest, CollapsingCardsShareTheHeightTheOthersLeave) {
  struct Case {
    const char* cards;
    std::optional<int> height;
    bool bar, hidesAll;
    int barHeight;
    std::vector<int> heights;
    double fraction;
  };
  // The fraction is the free height divided by the full height of what collapses: in the four-card
  // row (310 - 190) / 160 = 0.75, and 80 × 0.75 = 60. In the last row the staying card alone needs
  // 80 of 50, so the fraction stops at 0 instead of going negative, and the bar shrinks to nothing
  // too.
  const Case table[] = {
      {"s", 400, false, false, 30, {80}, 1},
      {"ss", 400, true, true, 30, {80, 80}, 1},
      {"sl", 400, true, false, 30, {80, 80}, 1},
      // The bar (30) and two staying cards (160) take 190 of 310: each collapsing card keeps 60.
      {"sccs", 310, true, true, 30, {80, 60, 60, 80}, 0.75},
      // Both collapsing: the bar collapses with them, the three share 142 of 190.
      {"cc", 142, true, false, 22, {60, 60}, 142.0 / 190},
      {"cc", std::nullopt, true, false, 30, {80, 80}, 1},
      {"sc", 50, true, false, 0, {80, 0}, 0},
  };
  for (const Case& c : table) {
    const ToastColumn column = ToastColumn::layout(cards(c.cards), c.height);
    SCOPED_TRACE(std::string(c.cards) + " in " + (c.height ? std::to_string(*c.height) : "unbounded"));
    EXPECT_EQ(column.showBar, c.bar);
    EXPECT_EQ(column.barHidesAll, c.hidesAll);
    EXPECT_EQ(column.bar.height, c.barHeight);
    EXPECT_DOUBLE_EQ(column.fraction, c.fraction);
    std::vector<int> heights;
    for (const ToastColumn::Slot& slot : column.cards) heights.push_back(slot.height);
    EXPECT_EQ(heights, c.heights);
  }
}

}  // namespace
}  // namespace plimo::desktop
