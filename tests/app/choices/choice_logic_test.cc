/*
 * Checks the rules that turn a bot message with options into cards, pick lines and a recognised
 * reply. The helpers build messages in memory, so each test passes plain values in and compares
 * the returned value, with no state shared between tests. Option indexes count from 0, and an
 * option is tied to its button by equal callback data. The tests for outgoing text and for reading
 * a reply cover two ends of one format: pick lines first, then a blank line, then the user's own
 * words. A change to that format has to be made on both sides.
 */
#include "app/choices/choice_logic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plimo::choices {
namespace {

using namespace std::chrono_literals;

// The callback data here is fixed, so a test that needs drawable rows must give its buttons the
// same three strings. State, scores and the listed flag keep their defaults until a test sets
// them.
ChoiceInfo threeOptions(std::optional<int64_t> recommended = std::nullopt) {
  ChoiceInfo choice;
  choice.options = {{"clpick:a", "Apple"}, {"clpick:b", "Banana"}, {"clpick:c", "Cherry"}};
  choice.recommended = recommended;
  return choice;
}

// A bot message offering `labels`, each option on a one-button row of its own.
ChatMessage card(int64_t id, std::string text, std::vector<std::string> labels) {
  // Option i and row i get the same callback data, for example "clpick:10:1" for the second option
  // of card 10. That pairing is what makes the result drawable, and the id inside the data keeps
  // the options of two cards apart.
  ChoiceInfo choice;
  ButtonRows rows;
  for (size_t i = 0; i < labels.size(); ++i) {
    const std::string data = "clpick:" + std::to_string(id) + ":" + std::to_string(i);
    choice.options.push_back({data, labels[i]});
    rows.push_back({ChatButton{.text = labels[i], .callbackData = data}});
  }
  return ChatMessage{.id = id, .botId = 7, .fromBot = true, .text = std::move(text), .buttons = rows, .choice = choice};
}

ChatMessage mine(int64_t id, std::string text) {
  return ChatMessage{.id = id, .botId = 7, .fromBot = false, .text = std::move(text)};
}

// Relies on the one-button rows made by card(), where the row number is also the option number. A
// row that does not exist throws from at() instead of yielding a wrong pick.
ChoicePick pickOf(const ChatMessage& message, size_t option) { return {message, message.buttons.at(option).front()}; }

// ---- Visible and plain text ---------------------------------------------------------------------

TEST(ChoiceLogicTest, TheVisibleTextDropsOnlyAFooterAndAListingAtTheVeryEnd) {
  // The star stands before Banana because the loop below recommends index 1. The listing has to
  // agree with the options and the recommendation to be recognised as the message's own ending.
  const std::string listing = "\n\n1. Apple\n2. ⭐ Banana\n3. Cherry";
  // Names Cherry because the picked cases set index 2. The same footer naming Apple must survive,
  // so the label is compared too, not just the fixed words before it.
  const std::string footer = "\n\n✅ Đã chọn: Cherry";
  struct Case {
    const char* name;
    std::string text;
    bool listed;
    bool picked;
    std::string shown;
  };
  // The order of removal matters: the listing reaches the end of the text only once the footer is
  // gone. With both flags set, "Which?" + listing + footer therefore shrinks to "Which?", while
  // with the listing unmarked only the footer goes.
  const Case cases[] = {
      {"a listing the server did not mark stays", "Which?" + listing, false, false, "Which?" + listing},
      {"a marked listing goes, star included", "Which?" + listing, true, false, "Which?"},
      {"a listing that is not at the end stays", "Which?" + listing + " ok", true, false, "Which?" + listing + " ok"},
      {"the footer goes, then the listing", "Which?" + listing + footer, true, true, "Which?"},
      {"the footer alone goes when nothing is listed", "Which?" + listing + footer, false, true, "Which?" + listing},
      {"a footer followed by more stays", "Which?" + footer + ".", false, true, "Which?" + footer + "."},
      {"a footer of an unpicked choice stays", "Which?" + footer, false, false, "Which?" + footer},
      {"a footer naming another option stays", "Which?\n\n✅ Đã chọn: Apple", false, true, "Which?\n\n✅ Đã chọn: Apple"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceInfo choice = threeOptions(1);
    choice.listed = c.listed;
    // Without the picked state a text that ends like a footer is ordinary content and stays whole,
    // which the case of the unpicked choice checks.
    if (c.picked) {
      choice.state = "picked";
      choice.picked = 2;
    }
    EXPECT_EQ(choiceVisibleText(c.text, choice), c.shown);
  }
}

TEST(ChoiceLogicTest, ThePlainFormIsOneTrimmedLineElseTheFileNameElseTheTimeInUtcPlusSeven) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> file;
    int64_t dateMs;
    std::string plain;
  };
  // The times are the UTC time of day plus seven hours, wrapped at midnight: 17:30 gives 00:30 and
  // 02:05 gives 09:05. One hour before the epoch is 23:00 UTC and gives 06:00, so the wrap has to
  // cope with negative milliseconds, where a bare C++ remainder would be negative.
  const Case cases[] = {
      {"markup goes, white space runs become one space, quotes go",
       "  **Chọn**\n\n  «món»\u00a0ăn  ",
       {},
       0,
       "Chọn món ăn"},
      {"only white space, with a file", " \n ", "menu.pdf", 0, "menu.pdf"},
      {"only markup and white space, without a file", "** **\n", {}, (17 * 3600 + 30 * 60) * 1000LL, "Tin lúc 00:30"},
      {"an empty file name does not count", "", "", (2 * 3600 + 5 * 60) * 1000LL, "Tin lúc 09:05"},
      {"a date before 1970 keeps a positive time", "", {}, -3600 * 1000LL, "Tin lúc 06:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessage message = mine(1, c.text);
    message.date = Instant(std::chrono::milliseconds(c.dateMs));
    // An empty name still attaches a file, so that case tests a file without a usable name, which
    // falls through to the time, rather than a message without a file.
    if (c.file) message.file = ChatFile{.id = "f1", .name = *c.file};
    EXPECT_EQ(choicePlain(message), c.plain);
  }
  // A listed choice's plain form is taken from its visible text.
  ChatMessage listed = card(3, "Which?\n\n1. A\n2. B", {"A", "B"});
  // card() does not mark its listing, and an unmarked one would stay in the text and be folded
  // into the single line.
  listed.choice->listed = true;
  EXPECT_EQ(choicePlain(listed), "Which?");
}

// ---- Drawable and open cards --------------------------------------------------------------------

TEST(ChoiceLogicTest, AChoiceIsDrawableWhenEveryOptionHasAOneButtonRowOfItsOwnOrOncePicked) {
  struct Case {
    const char* name;
    ButtonRows rows;
    std::string state;
    bool drawable;
  };
  // These three carry the callback data of threeOptions(), while the link below has none and so
  // can't stand for an option.
  const ChatButton a{.text = "A", .callbackData = "clpick:a"};
  const ChatButton b{.text = "B", .callbackData = "clpick:b"};
  const ChatButton c{.text = "C", .callbackData = "clpick:c"};
  const ChatButton link{.text = "Web", .url = "https://example.com/"};
  const Case cases[] = {
      {"one row each", {{a}, {b}, {c}}, "off", true},
      {"a second button in an option's row", {{a, link}, {b}, {c}}, "scored", false},
      {"two options sharing a row", {{a, b}, {c}}, "off", false},
      {"an option without a row", {{a}, {b}}, "pending", false},
      {"a row without callback data", {{a}, {b}, {link}}, "off", false},
      {"picked needs no buttons", {}, "picked", true},
  };
  // The states "off", "scored" and "pending" vary on purpose: apart from "picked", which needs no
  // rows at all, the outcome in these cases follows from the rows.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChoiceInfo choice = threeOptions();
    choice.state = k.state;
    ChatMessage message{.id = 1, .botId = 7, .fromBot = true, .text = "?", .buttons = k.rows, .choice = choice};
    EXPECT_EQ(choiceDrawable(message), k.drawable);
  }
  EXPECT_FALSE(choiceDrawable(mine(1, "no choice")));
}

TEST(ChoiceLogicTest, OpenCardsAreTheUnpickedDrawableBotCardsAfterTheUsersLatestMessage) {
  ChatMessage early = card(10, "early?", {"A", "B"});
  ChatMessage late = card(30, "late?", {"A", "B"});
  ChatMessage picked = card(40, "picked?", {"A", "B"});
  picked.choice->state = "picked";
  picked.choice->picked = 0;
  ChatMessage undrawable = card(50, "undrawable?", {"A", "B"});
  // Removes the row of option B, so the choice still has two options but just one of them has a
  // button.
  undrawable.buttons.pop_back();
  ChatMessage plainBot{.id = 60, .botId = 7, .fromBot = true, .text = "hi"};

  auto ids = [](const std::vector<ChatMessage>& list) {
    std::vector<int64_t> out;
    for (const ChatMessage& m : list) out.push_back(m.id);
    return out;
  };
  // The user's message 20 closes card 10. Of the later ones, 40 is picked, 50 lacks a row and 60
  // has no choice, which leaves 30.
  const std::vector<ChatMessage> withReply{early, mine(20, "A"), late, picked, undrawable, plainBot};
  EXPECT_EQ(ids(choiceOpenCards(withReply)), (std::vector<int64_t>{30}));
  // With no user message there is no cut, so the cards count from the start of the list, and both
  // 10 and 30 are open.
  const std::vector<ChatMessage> botOnly{early, late, picked, undrawable, plainBot};
  EXPECT_EQ(ids(choiceOpenCards(botOnly)), (std::vector<int64_t>{10, 30}));
  const std::vector<ChatMessage> replyLast{early, late, mine(35, "B")};
  EXPECT_TRUE(choiceOpenCards(replyLast).empty());
}

// ---- What a button stands for -------------------------------------------------------------------

TEST(ChoiceLogicTest, ButtonLabelsLoseALeadingStarThenANumberThenATrailingRating) {
  // The three steps run once each and in this order. "⭐ 2. Banana · 40%" loses the star, then "2.
  // ", then " · 40%", whereas "2. ⭐ Banana" keeps its star because that step is already over when
  // the number goes. White space must follow the star and the number. The number may have two
  // digits but not three, the rating three but not four.
  const std::pair<std::string, std::string> cases[] = {
      {"⭐ 2. Banana · 40%", "Banana"}, {"⭐\uFE0F  Banana", "Banana"},
      {"★\tBanana", "Banana"},         {"2. ⭐ Banana", "⭐ Banana"},
      {"12.\u00a0Banana", "Banana"},   {"123. Banana", "123. Banana"},
      {"⭐Banana", "⭐Banana"},          {"2.Banana", "2.Banana"},
      {"Banana · 100%", "Banana"},     {"Banana · 1000%", "Banana · 1000%"},
      {"Banana ·40%", "Banana ·40%"},  {"Banana · 40% more", "Banana · 40% more"},
      {"⭐ ⭐ Banana", "⭐ Banana"},      {"", ""},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(cleanButtonLabel(text), label) << text;
}

TEST(ChoiceLogicTest, TheSpacesOfButtonLabelsAreEcmaScriptsWhiteSpace) {
  // The set differs from Unicode's White_Space property at two points checked here: U+FEFF counts,
  // and U+0085 in the next loop does not. A general Unicode space test would therefore clean some
  // labels differently.
  for (char16_t c : {u' ', u'\t', u'\n', u'\r', u'\v', u'\f', u'\u00a0', u'\u1680', u'\u2000', u'\u200a', u'\u2028',
                     u'\u2029', u'\u202f', u'\u205f', u'\u3000', u'\ufeff'}) {
    EXPECT_TRUE(ecmaSpace(c)) << static_cast<int>(c);
  }
  for (char16_t c : {u'a', u'\u001c', u'\u001f', u'\u0085', u'\u200b', u'\u00b7', u'\0'}) {
    EXPECT_FALSE(ecmaSpace(c)) << static_cast<int>(c);
  }
}

TEST(ChoiceLogicTest, AButtonStandsForItsOptionsLabelAndIndexElseItsCleanedTextAndItsPlaceAmongPickButtons) {
  ChatMessage withChoice = card(5, "?", {"Apple", "Banana"});
  // The text differs from the option's label, so index 1 can only come from the equal callback
  // data "clpick:5:1".
  const ChatButton second{.text = "2. Banana · 10%", .callbackData = "clpick:5:1"};
  EXPECT_EQ(choiceLabelFor(withChoice, second), "Banana");
  EXPECT_EQ(choiceIndexFor(withChoice, second), 1);
  const ChatButton stranger{.text = "⭐ 9. Kiwi", .callbackData = "clpick:other"};
  EXPECT_EQ(choiceLabelFor(withChoice, stranger), "Kiwi");
  EXPECT_EQ(choiceIndexFor(withChoice, stranger), std::nullopt) << "a choice never falls back to the buttons";

  // Without a choice: the place among the "clpick:" buttons of all rows, first occurrence.
  ChatMessage plain{.id = 6, .botId = 7, .fromBot = true, .text = "?"};
  // The first row holds no pick button and does not shift the count: "clpick:a" is 0 and
  // "clpick:b" is 1. The repeated "clpick:b" would be 2, but the first occurrence wins.
  plain.buttons = {
      {ChatButton{.text = "Web", .url = "https://example.com/"}, ChatButton{.text = "x", .callbackData = "other"}},
      {ChatButton{.text = "1. A", .callbackData = "clpick:a"}},
      {ChatButton{.text = "2. B", .callbackData = "clpick:b"}, ChatButton{.text = "B", .callbackData = "clpick:b"}}};
  EXPECT_EQ(choiceIndexFor(plain, ChatButton{.text = "2. B", .callbackData = "clpick:b"}), 1);
  EXPECT_EQ(choiceIndexFor(plain, ChatButton{.text = "x", .callbackData = "other"}), std::nullopt);
  EXPECT_EQ(choiceIndexFor(plain, ChatButton{.text = "none"}), std::nullopt);
  EXPECT_EQ(choiceLabelFor(plain, ChatButton{.text = "2. B", .callbackData = "clpick:b"}), "B");
}

// ---- Heads, lines and the outgoing text ---------------------------------------------------------

TEST(ChoiceLogicTest, AHeadIsFortyClustersOrTenPastTheLongestSharedBeginningAtMostOneHundredTwenty) {
  const std::string fifty(50, 'q');
  const std::string thumbs = "👍🏽";  // one cluster of several code points
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> others;
    std::string head;
  };
  // In the case of the shared beginning, 60 equal clusters plus ten make a head of 70: sixty x,
  // the A and nine y. With 200 shared clusters the sum of 210 is held at 120. The "…" comes on top
  // of these counts, and spaces right before it are dropped, so a cut after 39 letters and a space
  // shows 39 letters.
  const Case cases[] = {
      {"short texts are whole", "Món gì?", {"Món nào?"}, "Món gì?"},
      {"forty clusters, cut and marked", fifty, {}, std::string(40, 'q') + "…"},
      {"clusters, not code points", std::string(40, 'a') + thumbs + "zz", {}, std::string(40, 'a') + "…"},
      {"trailing spaces go before the mark", std::string(39, 'a') + "   bcd", {}, std::string(39, 'a') + "…"},
      {"ten past the shared beginning",
       std::string(60, 'x') + "A" + std::string(20, 'y'),
       {std::string(60, 'x') + "B"},
       std::string(60, 'x') + "A" + std::string(9, 'y') + "…"},
      {"never beyond 120", std::string(200, 'x') + "A", {std::string(200, 'x') + "B"}, std::string(120, 'x') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatMessage> others;
    for (size_t i = 0; i < c.others.size(); ++i)
      others.push_back(card(100 + static_cast<int64_t>(i), c.others[i], {"A"}));
    EXPECT_EQ(choiceHead(card(1, c.text, {"A"}), others), c.head);
  }
}

TEST(ChoiceLogicTest, PickLinesAreHeadedOnlyWhereAnotherOpenCardOffersTheSameLabel) {
  ChatMessage drinks = card(10, "Uống gì?", {"Trà", "Cà phê"});
  ChatMessage food = card(20, "Ăn gì?", {"Phở", "Cơm"});
  ChatMessage dessert = card(30, "Tráng miệng gì?", {"Chè", "Trà"});
  const std::vector<ChatMessage> open{drinks, food, dessert};

  const std::vector<ChoicePick> unique{pickOf(drinks, 1), pickOf(food, 0)};
  EXPECT_EQ(choiceLines(unique, open), (std::vector<std::string>{"Cà phê", "Phở"}));
  EXPECT_EQ(captionWithChoices(unique, "", open), "Cà phê\nPhở");
  EXPECT_EQ(captionWithChoices(unique, "nhanh nhé", open), "Cà phê\nPhở\n\nnhanh nhé");

  // Drinks and dessert both offer "Trà", so that line needs its question, while "Chè" belongs to
  // dessert alone and stays bare. The decision is made for each line, by the label and not by the
  // card.
  const std::vector<ChoicePick> shared{pickOf(drinks, 0), pickOf(dessert, 0)};
  EXPECT_EQ(choiceLines(shared, open), (std::vector<std::string>{"«Uống gì?» → Trà", "Chè"}));
  EXPECT_EQ(choiceLine(dessert, "Trà", open), "«Tráng miệng gì?» → Trà");
  EXPECT_EQ(choiceLine(dessert, "Trà", {}), "Trà") << "a card that is no longer open does not count";

  // The same pick of "Trà" that was headed above stays bare here, although dessert still offers it
  // too: the number of picks decides before the open cards are looked at.
  const std::vector<ChoicePick> single{pickOf(drinks, 0)};
  EXPECT_EQ(captionWithChoices(single, "", open), "Trà") << "a single pick is never headed";
  EXPECT_EQ(captionWithChoices(single, "ít đường", open), "Trà\n\nít đường");
  // Without picks the typed text passes through untouched, outer spaces included.
  EXPECT_EQ(captionWithChoices({}, "  as typed ", open), "  as typed ");
}

// ---- Recognising a pick in the user's reply -----------------------------------------------------

TEST(ChoiceLogicTest, ThePickIsReadFromTheFirstLaterUserMessageOnly) {
  const std::string question = "Bạn muốn ăn gì vào bữa tối hôm nay, món nước hay món khô, hay cả hai?";
  ChatMessage asked = card(10, question, {"Phở", "Cơm", "Trà"});
  const std::string plain = choicePlain(asked);
  // substr counts bytes, and 20 bytes end exactly after "Bạn muốn ăn gì" with its accented letters
  // stored composed. Another question or length could split a letter, and the head would then no
  // longer begin the text properly.
  const std::string shortHead = plain.substr(0, 20) + "…";
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // the user's later messages, oldest first
    std::optional<int64_t> picked;
  };
  // "Chè" is none of the three options, so as a first line it makes the reply a list of several
  // picks without answering this card. Labels must match whole, which is why "Cơm nhé" names
  // nothing. When two shortened heads both begin the question, the longer one is the more
  // specific, so Phở (0) beats Trà (2).
  const Case cases[] = {
      {"the label alone", {"Cơm"}, 1},
      {"the label and a message", {"Cơm\n\nít cay nhé"}, 1},
      {"one line naming nothing", {"Cơm nhé"}, std::nullopt},
      {"a plain line among several", {"Chè\nTrà"}, 2},
      {"a headed line with the whole text", {"Chè\n«" + plain + "» → Phở"}, 0},
      {"a headed line with another head", {"Chè\n«Uống gì?» → Phở"}, std::nullopt},
      {"a shortened head that begins the text", {"Chè\n«" + shortHead + "» → Phở"}, 0},
      {"the longest shortened head wins", {"Chè\n«Bạn…» → Trà\n«" + shortHead + "» → Phở"}, 0},
      {"a shortened head from elsewhere", {"Chè\n«Uống…» → Phở"}, std::nullopt},
      {"lines after the blank line do not count", {"Chè\nKem\n\nPhở"}, std::nullopt},
      {"a later correction is not read", {"Chè", "Phở"}, std::nullopt},
      {"no reply yet", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bot message whose text equals option 0 comes first in the list. It has to be skipped, or
    // the case without any reply would report a pick.
    std::vector<ChatMessage> later{ChatMessage{.id = 11, .botId = 7, .fromBot = true, .text = "Phở"}};
    for (size_t i = 0; i < c.replies.size(); ++i) later.push_back(mine(12 + static_cast<int64_t>(i), c.replies[i]));
    EXPECT_EQ(choicePickedFrom(*asked.choice, later, asked), c.picked);
  }
}

TEST(ChoiceLogicTest, AHeadedLineIsAQuotedHeadAnArrowAndANonEmptyOneLineLabel) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  // The head may be empty or hold a line break, but not a second "«". The label needs at least one
  // character and no carriage return, and nothing may stand before the opening quote.
  EXPECT_EQ(headedLine("«Ăn gì?» → Phở"), (Split{{"Ăn gì?", "Phở"}}));
  EXPECT_EQ(headedLine("«» → Phở"), (Split{{"", "Phở"}}));
  EXPECT_EQ(headedLine("«a\nb» → Phở"), (Split{{"a\nb", "Phở"}}));
  EXPECT_EQ(headedLine("«Ăn gì?» → "), Split{});
  EXPECT_EQ(headedLine("«Ăn «gì?» → Phở"), Split{});
  EXPECT_EQ(headedLine("«Ăn gì?» -> Phở"), Split{});
  EXPECT_EQ(headedLine("«Ăn gì?» → Phở\r"), Split{});
  EXPECT_EQ(headedLine(" «Ăn gì?» → Phở"), Split{});
}

// ---- Ratings ------------------------------------------------------------------------------------

TEST(ChoiceLogicTest, TheRatingDisagreesOnlyWithASingleTopOptionThatIsNotRecommended) {
  struct Case {
    std::optional<std::vector<int64_t>> scores;
    std::optional<int64_t> recommended;
    std::optional<int64_t> disagrees;
  };
  // Scores 20, 50, 30 put index 1 on top, which disagrees with a recommended 0. With 40, 40, 20
  // there is no single top, so nothing disagrees even though the recommended option has the lowest
  // score. Missing scores or a missing recommendation give no result either.
  const Case cases[] = {
      {std::vector<int64_t>{20, 50, 30}, 0, 1},
      {std::vector<int64_t>{20, 50, 30}, 1, std::nullopt},
      {std::vector<int64_t>{40, 40, 20}, 2, std::nullopt},
      {std::nullopt, 0, std::nullopt},
      {std::vector<int64_t>{20, 50, 30}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ChoiceInfo choice = threeOptions(c.recommended);
    choice.scores = c.scores;
    EXPECT_EQ(choiceDisagrees(choice), c.disagrees);
  }
}

TEST(ChoiceLogicTest, APendingChoiceWaitsThirtyFiveSecondsFromTheEarlierOfItsDateAndItsFirstShowing) {
  const Instant date{std::chrono::milliseconds(1'700'000'000'000)};
  // Taking the earlier moment keeps an old message from starting a new wait each time it is
  // opened, and a date ahead of the clock from stretching the wait: ten seconds ahead still ends
  // 35 seconds after the showing.
  EXPECT_EQ(choicePendingDeadline(date, date + 1h), date + 35s) << "shown an hour later: no longer pending";
  EXPECT_EQ(choicePendingDeadline(date, date), date + 35s);
  EXPECT_EQ(choicePendingDeadline(date + 10s, date), date + 35s) << "a date ahead of the device's clock";
}

}  // namespace
}  // namespace plimo::choices
