/*
 * Checks the small texts, colours and shapes drawn in and around a bubble: counts, sizes, ticks,
 * sender colours, picture heights, seams and quotes. The results follow from the arguments, apart
 * from wording and decimal separators, which also depend on the current language. That language is
 * shared state, so a test that compares text sets it first. Two tests also switch the process to a
 * decimal-comma locale to show that number formatting ignores it.
 */
#include "app/message_list/bubble_marks.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/localisation/localisation.h"
#include "app/message_list/token_format.h"
#include "tests/support/numeric_locale.h"

namespace plimo::message_list {
namespace {

TEST(TokenText, WritesThreeSignificantDigitsInVietnamese) {
  setCurrentLanguage("vi");
  // Rounding can move a count to the next unit: 999499 is 999.499 thousand and stays at 999, while
  // 999999 would round to 1000 thousand and becomes 1,00 triệu. The largest unit has nothing above
  // it, so 999999999999 reads 1000 tỷ.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,00 nghìn"},
      {12345, "12,3 nghìn"},
      {123456, "123 nghìn"},
      {999499, "999 nghìn"},
      {999999, "1,00 triệu"},
      {1234567890, "1,23 tỷ"},
      {999999999999, "1000 tỷ"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(tokenText(count), text) << count;
}

TEST(TokenText, KeepsTheLanguagesSeparatorUnderADecimalCommaLocale) {
  testing::CommaLocale comma;
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  setCurrentLanguage("en");
  // Formatting that followed the process locale would give "12,3" here. The unit is taken from the
  // translation table, so a reworded translation does not break the test.
  EXPECT_EQ(tokenText(12345), "12.3" + std::string(tr("nghìn")));
  setCurrentLanguage("vi");
  EXPECT_EQ(tokenText(12345), "12,3 nghìn");
}

TEST(FamColor, FamiliesHaveTheirPaletteColours) {
  const PlimoPalette& p = PlimoPalette::dark();
  EXPECT_EQ(famColor("claude", p), p.famClaude);
  EXPECT_EQ(famColor("gpt", p), p.famGpt);
  EXPECT_EQ(famColor("grok", p), p.famGrok);
  EXPECT_EQ(famColor("gemini", p), p.famGemini);
  EXPECT_EQ(famColor("plimo", p), p.teal);
  // A family without a colour of its own falls back to the muted one.
  EXPECT_EQ(famColor("other", p), p.muted);
}

TEST(SentTicks, LabelsFollowTheChatKind) {
  setCurrentLanguage("vi");
  const PlimoPalette& p = PlimoPalette::dark();
  struct Case {
    bool read;
    TickChat chat;
    const char* label;
    Argb color;
  };
  // Saved messages keep one label whether read or not, and just the ticks and colour change. A
  // group that reports reads is worded like a chat with a person, and a chat with no flag set
  // speaks of the bot.
  const Case cases[] = {
      {true, {.saved = true}, "Đã lưu", p.tealText},
      {false, {.saved = true}, "Đã lưu", p.mineMuted},
      {true, {.person = true}, "Đã xem", p.teal},
      {false, {.person = true}, "Đã gửi", p.mineMuted},
      {true, {.groupReads = true}, "Đã xem", p.teal},
      {true, {}, "Bot đã nhận", p.tealText},
      {false, {}, "Đã gửi, bot chưa nhận", p.mineMuted},
  };
  for (const Case& c : cases) {
    const SentTicks ticks = sentTicks(c.read, c.chat, p);
    EXPECT_EQ(ticks.label, c.label);
    EXPECT_EQ(ticks.doubleTick, c.read);
    EXPECT_EQ(ticks.color, c.color) << c.label;
  }
}

TEST(SenderColor, IsStableAndTheSamePlaceOnBothPalettes) {
  // The place in the list comes from the name alone, so both palettes must keep the same length
  // and order for a sender to match across themes.
  EXPECT_EQ(senderColor("", Brightness::dark), 0xFF5EEAD4u);
  EXPECT_EQ(senderColor("", Brightness::light), 0xFF0F766Eu);
  // "a" is 97: entry 97 mod 7 = 6.
  EXPECT_EQ(senderColor("a", Brightness::dark), 0xFFFB923Cu);
  EXPECT_EQ(senderColor("a", Brightness::light), 0xFFC2410Cu);
  // A long name wraps in 32 bits and stays positive.
  const std::string longName(500, 'z');
  EXPECT_EQ(senderColor(longName, Brightness::dark), senderColor(longName, Brightness::dark));
}

TEST(ChatImage, HeightFollowsTheAspectWithinItsClamp) {
  // The height is width × picture height / picture width: 420 × 1000 / 4000 = 105. The tall
  // picture would need 1680 and is held at 420, the very wide one would get 0.042 and is raised to
  // 60, and an unknown size is taken as 4:3, giving 315.
  EXPECT_DOUBLE_EQ(chatImageHeight(420, 4000, 1000), 105);
  EXPECT_DOUBLE_EQ(chatImageHeight(420, 1000, 4000), 420);
  EXPECT_DOUBLE_EQ(chatImageHeight(420, 0, 0), 315);
  EXPECT_DOUBLE_EQ(chatImageHeight(420, 100000, 10), 60);
}

TEST(SizeText, RoundsKilobytesUpAndShowsMegabytesWithOneDecimal) {
  setCurrentLanguage("en");
  EXPECT_EQ(sizeText(1), "1 KB");
  EXPECT_EQ(sizeText(1024), "1 KB");
  EXPECT_EQ(sizeText(1025), "2 KB");
  // The unit is chosen from the bytes before rounding, so one byte short of a megabyte rounds up
  // to 1024 KB and does not turn into 1.0 MB.
  EXPECT_EQ(sizeText(1048575), "1024 KB");
  EXPECT_EQ(sizeText(1048576), "1.0 MB");
  EXPECT_EQ(sizeText(5 * 1048576 + 524288), "5.5 MB");
  setCurrentLanguage("vi");
}

// The separator is the interface language's, as in every other size the app shows, whatever the
// process's LC_NUMERIC (gtk_init sets it from the environment).
TEST(SizeText, TheDecimalSeparatorFollowsTheLanguageNotTheLocale) {
  struct Case {
    const char* language;
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {{"vi", 5 * 1048576 + 524288, "5,5 MB"}, {"vi", 1048576, "1,0 MB"}, {"vi", 2047, "2 KB"},
                        {"en", 5 * 1048576 + 524288, "5.5 MB"}};
  for (bool commaLocale : {false, true}) {
    // Filled just in the second pass, so the first runs under the locale the process already had.
    // Leaving the scope destroys the locale object before the next pass.
    std::optional<testing::CommaLocale> comma;
    if (commaLocale && !comma.emplace().taken()) GTEST_SKIP() << comma->missing();
    for (const Case& c : cases) {
      setCurrentLanguage(c.language);
      EXPECT_EQ(sizeText(c.bytes), c.text) << c.language << (commaLocale ? " under a comma locale" : "");
    }
  }
  setCurrentLanguage("vi");
}

TEST(SeamStrips, JoinedEdgesAreCovered) {
  using S = SeamStrip;
  // A strip is x, y, width, height. The two flags mark an outer top and an outer bottom edge,
  // which get no strip; the other edges are covered. The last argument sets the side inset to its
  // inverse: 2 gives 0.5 and a width of 100 - 2 × 0.5 = 99, and 0 counts as 1.
  EXPECT_EQ(seamStrips(100, 50, true, false, 2), (std::vector<S>{{0.5, 49, 99, 1}}));
  EXPECT_EQ(seamStrips(100, 50, false, true, 2), (std::vector<S>{{0.5, 0, 99, 1}}));
  EXPECT_EQ(seamStrips(100, 50, false, false, 0), (std::vector<S>{{1, 0, 98, 1}, {1, 49, 98, 1}}));
  EXPECT_TRUE(seamStrips(100, 50, true, true, 1).empty());
  // An inset of 1 on both sides leaves a width of 2 - 2 = 0, so there is nothing to draw.
  EXPECT_TRUE(seamStrips(2, 50, false, false, 1).empty());
  EXPECT_TRUE(seamStrips(100, 0, false, false, 1).empty());
}

TEST(QuoteText, DeletedAndHiddenRepliesSayOnlyThat) {
  setCurrentLanguage("vi");
  // A name is passed in, yet neither the author nor the label may show it: a reply that is gone
  // gives away nothing about who wrote it.
  const QuoteText deleted = quoteText(ReplyRef::deletedRef(3), "An");
  EXPECT_EQ(deleted.text, "Tin đã bị xoá");
  EXPECT_TRUE(deleted.italic);
  EXPECT_FALSE(deleted.author);
  EXPECT_EQ(deleted.accessibleLabel, "Tin đã bị xoá");
  const QuoteText hidden = quoteText(ReplyRef::hiddenRef(3), "An");
  EXPECT_EQ(hidden.text, "Tin bị ẩn");
  EXPECT_FALSE(hidden.tappable);

  ReplyRef reply{.id = 3, .name = "An", .text = "xin chào"};
  const QuoteText quote = quoteText(reply, "An");
  EXPECT_EQ(quote.author, "An");
  EXPECT_EQ(quote.text, "xin chào");
  EXPECT_TRUE(quote.tappable);
  // The spoken label carries the author, the text and the hint in one string, so a screen reader
  // needs no other part of the quote.
  EXPECT_EQ(quote.accessibleLabel, "Trả lời An: xin chào. Chạm để xem tin gốc");
  // A quote that ends its own sentence is not read with a doubled full stop.
  ReplyRef ended{.id = 4, .name = "An", .text = "Vậy thế."};
  EXPECT_EQ(quoteText(ended, "An").accessibleLabel, "Trả lời An: Vậy thế. Chạm để xem tin gốc");
  EXPECT_EQ(quoteText(ended, "An").text, "Vậy thế.") << "the quote itself shows as written";
}

}  // namespace
}  // namespace plimo::message_list
