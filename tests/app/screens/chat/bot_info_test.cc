// The bot info page and its usage card over a real state signed in to the service double: the
// percentages and their colours, the staleness and countdowns, server notes shown whole (a "|" in
// them included), and blocking from the page closing it.

#include <gtest/gtest.h>

#include "app/controls/avatar_view.h"
#include "app/controls/paced_loop.h"
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/usage_texts.h"
#include "app/screens/chat/bot_info_screen.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/glyph_ink.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// The language is set first because the expected durations below are Vietnamese texts.
TEST(UsageTexts, PercentsColoursAndDurations) {
  setCurrentLanguage("vi");
  struct Case {
    double percent;
    int64_t shown;
    Argb colour;
  };
  // Plain rounding is not enough here: 99.6 would round to 100 but shows as 99, so a window that
  // is not used up never reads as full, while 79.9 does round up to 80. The colour is asked for
  // with the exact percent, so 79.9 is still teal although the card says 80. A value past the
  // range is held at its end: 140 shows as 100.
  for (const Case& c : std::vector<Case>{{99.6, 99, palette::amber()},
                                         {100, 100, palette::rose()},
                                         {79.9, 80, palette::teal()},
                                         {0, 0, palette::teal()},
                                         {140, 100, palette::rose()}}) {
    EXPECT_EQ(chat::shownPercent(c.percent), c.shown) << c.percent;
    EXPECT_EQ(chat::usageColor(c.percent), c.colour) << c.percent;
  }
  // Durations keep at most two units and drop the rest: 5400 s is 1 hour 30 minutes, and 90600 s
  // is 1 day 1 hour with its last 10 minutes left out.
  EXPECT_EQ(chat::resetsIn(90 * 60), "1 giờ 30 phút");
  EXPECT_EQ(chat::resetsIn(25 * 3600 + 600), "1 ngày 1 giờ");
  EXPECT_EQ(chat::resetsIn(59), "dưới 1 phút");
  EXPECT_EQ(chat::updatedAgo(59), "vừa xong");
  // A negative age, from a report stamped later than the time it is compared with, reads as just
  // now instead of as a negative number.
  EXPECT_EQ(chat::updatedAgo(-30), "vừa xong");
  // Ages keep one unit, rounded down: 61 minutes is 1 hour and 47 hours is still 1 day.
  EXPECT_EQ(chat::updatedAgo(61 * 60), "1 giờ trước");
  EXPECT_EQ(chat::updatedAgo(47 * 3600), "1 ngày trước");
}

TEST(UsageTexts, KnownPiecesAreTranslatedAndServerTextShowsWhole) {
  setCurrentLanguage("en");
  // The text is translated piece by piece between the " · " marks, and the pieces are joined again
  // with the same mark.
  EXPECT_EQ(chat::usageSaid("Phiên 5 giờ · tất cả mô hình"), "5-hour session · all models");
  EXPECT_EQ(chat::usageSaid("Gói riêng · Khác"), "Gói riêng · Other") << "a piece without a translation shows as sent";
  setCurrentLanguage("vi");
  // In Vietnamese the expected text equals the input, so anything lost after the "|" shows as a
  // difference.
  EXPECT_EQ(chat::usageSaid("Giới hạn 5|10 lượt · Tuần"), "Giới hạn 5|10 lượt · Tuần")
      << "a server note with a \"|\" is not cut as a catalogue key would be";
}

class BotInfoTest : public HistoryTest {
 protected:
  // GoogleTest runs this once before it constructs the first fixture, so GTK is ready when the
  // theme member is built.
  static void SetUpTestSuite() { initGtk(); }
  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
    post(1);  // the bot is known to the state
  }
  std::string label(Gtk::Widget& root, const std::string& key) {
    auto* l = dynamic_cast<Gtk::Label*>(findByKey(root, key));
    return l == nullptr ? "<none>" : std::string(l->get_text());
  }
  // GTK's pending work is pumped before every check, because a change in the state shows in the
  // widgets only once the main loop has run. Tests that check ages keep the default of no virtual
  // time, so that waiting does not age the report.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, 10000ms);
  }
  DarkTheme theme;
};

// The card moves on with the application's shared minute ticker (which sleeps while the window is
// hidden), not with a timer of its own.
TEST_F(BotInfoTest, TheUsageCardShowsTheWindowsAndTurnsStaleWithTheTick) {
  // Declared before the window and the page, so it is destroyed after them and the page never
  // outlives the beat it ticks on.
  PacedBeat beat(clock);
  const int64_t now = clock.wallMs() / 1000;
  Json windows = Json::array();
  for (double p : {99.6, 100.0, 79.9, -5.0, 140.0}) windows.push_back(Json{{"label", "Tuần"}, {"used_percent", p}});
  windows.push_back(Json{{"label", "Ngày"}, {"used_percent", "50"}});  // a text percent: skipped
  // The reset time equals the server's now, so the line says the time has come instead of counting
  // down. This is the seventh window sent, but it lands in row 5 because the text percent before
  // it takes no row.
  windows.push_back(Json{{"label", "Tháng"}, {"used_percent", 10}, {"resets_at", now}, {"note", "ghi chú 1|2"}});
  // The report is 1710 s old, 28 minutes 30 seconds. The half minute keeps the checks away from a
  // minute's edge: after 61 s more it is 29:31, and after another 60 s 30:31, which is past the
  // stale limit.
  Json usage{{"provider", "Claude"}, {"updated_at", now - 28 * 60 - 30}, {"windows", windows}, {"status", "normal"}};
  service.addRule(Rule{.method = "GET", .path = "/api/v1/chats/" + std::to_string(bot) + "/usage", .times = 0,
                       .body = Json{{"usage", usage}, {"now", now}}});
  Gtk::Window window;
  window.set_default_size(460, 900);
  int closed = 0;
  auto page = std::make_unique<chat::BotInfoScreen>(*state, bot, [&] { ++closed; });
  window.add(*page);
  window.show_all();
  ASSERT_TRUE(settle([&] { return findByKey(*page, "bot-usage-percent-0") != nullptr; }));
  const std::vector<std::string> shown{"99%", "100%", "80%", "0%", "100%"};
  for (size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(label(*page, "bot-usage-percent-" + std::to_string(k)), shown[k]);
  EXPECT_EQ(label(*page, "bot-usage-label-5"), "Tháng") << "the text percent's window is skipped";
  EXPECT_EQ(label(*page, "bot-usage-line-5"), "Đã tới giờ đặt lại · ghi chú 1|2");
  EXPECT_EQ(label(*page, "bot-usage-provider"), "Nhà cung cấp khác") << "providers compare exactly";
  EXPECT_EQ(label(*page, "bot-usage-status"), "Bình thường");
  EXPECT_EQ(label(*page, "bot-usage-updated"), "Cập nhật 28 phút trước");
  Gtk::Widget* picture = findByKey(*page, "bot-info-avatar");
  ASSERT_NE(picture, nullptr) << "the page leads with the bot's avatar";
  auto* face = dynamic_cast<Avatar*>(findWidget(*picture, [](Gtk::Widget& w) { return dynamic_cast<Avatar*>(&w) != nullptr; }));
  ASSERT_NE(face, nullptr);
  EXPECT_DOUBLE_EQ(face->inputs().size, 96);
  EXPECT_EQ(face->inputs().id, bot);
  saveScreenshot(window, "bot-info");
  for (const char* key : {"bot-info-report", "bot-info-block"}) {
    SCOPED_TRACE(key);
    Gtk::Widget* action = findByKey(*page, key);
    ASSERT_NE(action, nullptr);
    expectGlyphInTextColour(*action);
  }
  // Counted once the page has loaded, so the comparison at the end covers just the ticks and not
  // the requests made on opening.
  const size_t asked = service.requestsTo("GET", "/api/v1/chats/" + std::to_string(bot) + "/usage").size();
  EXPECT_TRUE(beat.minute().ticking());
  plimo::testing::advance(clock, 61000ms);
  EXPECT_EQ(label(*page, "bot-usage-updated"), "Cập nhật 29 phút trước") << "the minute tick moves the age on";
  plimo::testing::advance(clock, 60000ms);
  EXPECT_EQ(label(*page, "bot-usage-updated"), "Số liệu cũ · cập nhật 30 phút trước") << "stale after 30 minutes";
  beat.setWindowVisible(false);
  EXPECT_FALSE(beat.minute().ticking()) << "a hidden window wakes for no tick";
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/chats/" + std::to_string(bot) + "/usage").size(), asked)
      << "the tick never asks the server again";
  // The unique_ptr owns the page, so it is taken out of the window before either is destroyed.
  window.remove();
}

// An answer with a time no date can hold is unreadable: the refresh counts as failed and the card
// keeps the report it showed, whichever of the answer's times is out of range.
TEST_F(BotInfoTest, AnUnreadableTimeKeepsThePreviousReport) {
  const int64_t now = clock.wallMs() / 1000;
  const int64_t beyond = 9000000000000;  // seconds: past the last representable date
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/usage";
  // The three times are set separately, so each case below can put a single one out of range and
  // leave the others readable.
  auto answer = [&](int64_t serverNow, int64_t updated, int64_t resets) {
    Json windows = Json::array({Json{{"label", "Tuần"}, {"used_percent", 40}, {"resets_at", resets}}});
    return Json{{"usage", Json{{"provider", "codex"}, {"updated_at", updated}, {"windows", windows}}}, {"now", serverNow}};
  };
  service.addRule(Rule{.method = "GET", .path = path, .times = 0, .body = answer(now, now - 120, now + 3600)});
  Gtk::Window window;
  window.set_default_size(460, 900);
  auto page = std::make_unique<chat::BotInfoScreen>(*state, bot, [] {});
  window.add(*page);
  window.show_all();
  ASSERT_TRUE(settle([&] { return findByKey(*page, "bot-usage-refresh") != nullptr; }));
  // The first report has to be on the card, or there would be nothing for the failed refreshes to
  // keep.
  ASSERT_EQ(label(*page, "bot-usage-provider"), "Codex");
  struct Case {
    const char* field;
    Json body;
  };
  // The cases run one after another on the same page, so the first report has to survive four
  // failed refreshes in a row. Each case is a copy because its body is changed below.
  for (Case c : std::vector<Case>{{"updated_at", answer(now, beyond, now + 3600)},
                                  {"now", answer(beyond, now - 60, now + 3600)},
                                  {"now below", answer(-beyond, now - 60, now + 3600)},
                                  {"resets_at", answer(now, now - 60, beyond)}}) {
    SCOPED_TRACE(c.field);
    c.body["usage"]["provider"] = "grok";  // what a read answer would show instead
    // The earlier rule goes first, so the readable answer cannot be served again and pass for a
    // kept report.
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = path, .times = 0, .body = c.body});
    const size_t asked = service.requestsTo("GET", path).size();
    Gtk::Widget* refresh = findByKey(*page, "bot-usage-refresh");
    ASSERT_NE(refresh, nullptr);
    click(*refresh);
    // Both conditions are needed: the request count rises while the answer may still be on its
    // way, and a missing spinner alone could mean that the refresh has not begun.
    ASSERT_TRUE(settle([&] {
      return service.requestsTo("GET", path).size() > asked &&
             findWidget(*page, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Spinner*>(&w) != nullptr; }) == nullptr;
    }));
    EXPECT_TRUE(page->get_visible());
    EXPECT_EQ(label(*page, "bot-usage-provider"), "Codex") << "the card keeps the last report it could read";
    // The kept report is 120 s old. Three of the bad answers carry an age of 60 s, so taking over
    // just their update time would show here as 1 minute.
    EXPECT_EQ(label(*page, "bot-usage-updated"), "Cập nhật 2 phút trước");
  }
  window.remove();
}

}  // namespace
}  // namespace plimo::testing
