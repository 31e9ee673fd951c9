// The pin bar under a chat's header in a real window over a real state signed in to the service
// double: the skeleton waits 300 ms, taps walk the pins and wrap, a new snapshot goes back to the
// first pin, and the plan row turns into the all-done strip for 5 s once the last open work ends.
// Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/pin_bar.h"
#include "app/screens/chat/bot/plan_row.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/spoken.h"
#include "tests/support/gtk/widget_probe.h"
#include "app/state/pins/pins_state.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::PinBar;

Json pinsFrame(int64_t chat, std::vector<int64_t> ids, const std::string& etag, bool rememberFirst = false) {
  Json pins = Json::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    pins.push_back(Json{{"message_id", ids[i]}, {"pinned_at", 1.0}, {"preview", "tin " + std::to_string(i + 1)},
                        {"remember", rememberFirst && i == 0}});
  }
  return Json{{"type", "pins"}, {"bot_id", chat}, {"total", ids.size()}, {"etag", etag}, {"pins", pins}};
}

Json planFrame(int64_t chat, int64_t revision, const std::string& status, double endedAt) {
  Json item{{"id", 1}, {"group", 1}, {"title", "Viết thanh ghim"}, {"status", status}};
  if (endedAt > 0) item["ended_at"] = endedAt;
  return Json{{"type", "plan"},
              {"bot_id", chat},
              {"plan", Json{{"v", 1},
                            {"plan_id", "ab12cd34"},
                            {"revision", revision},
                            {"groups", Json::array({Json{{"id", 1}, {"title", "Giao diện"}}})},
                            {"items", Json::array({item, Json{{"id", 2}, {"group", 1}, {"title", "Bảng"},
                                                              {"status", status == "done" ? "cancelled" : "pending"},
                                                              {"ended_at", endedAt}}})}}}};
}

class PinBarTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
  }
  void TearDown() override {
    if (pinBar) window.remove();
    pinBar.reset();
  }

  void show() {
    pinBar = std::make_unique<PinBar>(*state, bot, PinBar::Hooks{.onJump = [this](int64_t id) { jumps.push_back(id); },
                                                                .onOpenPins = [this] { ++pinsOpened; },
                                                                .onOpenPlan = [this] { ++planOpened; }});
    window.set_default_size(520, 120);
    window.add(*pinBar);
    window.show_all();
    pump();
  }
  bool shows(const std::string& key) {
    Gtk::Widget* w = findByKey(*pinBar, key);
    return w != nullptr && w->get_mapped();
  }
  std::string heading() {
    Gtk::Widget* w = findWidget(*pinBar, [](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l != nullptr && l->get_text().find("TIN GHIM #") == 0;
    });
    return w == nullptr ? "<none>" : std::string(static_cast<Gtk::Label*>(w)->get_text());
  }

  DarkTheme theme;
  Gtk::Window window;
  std::unique_ptr<PinBar> pinBar;
  std::vector<int64_t> jumps;
  int pinsOpened = 0;
  int planOpened = 0;
};

TEST_F(PinBarTest, TheSkeletonWaitsThreeHundredMillisecondsForThePins) {
  show();
  EXPECT_FALSE(pinBar->get_visible()) << "nothing to show yet";
  advance(clock, 290ms);
  EXPECT_FALSE(shows("pinbar-skeleton"));
  advance(clock, 20ms);
  EXPECT_TRUE(shows("pinbar-skeleton"));
  saveScreenshot(window, "pinbar-skeleton");
  state->onEvent(pinsFrame(bot, {11}, "e1"));
  pump();
  EXPECT_FALSE(shows("pinbar-skeleton"));
  EXPECT_TRUE(shows("pinbar-pin"));

  // Pins that come within 300 ms never show the skeleton.
  pinBar->setChat(bot + 1);
  advance(clock, 100ms);
  state->onEvent(pinsFrame(bot + 1, {12}, "e2"));
  pump();
  advance(clock, 400ms);
  EXPECT_FALSE(shows("pinbar-skeleton"));
  EXPECT_TRUE(shows("pinbar-pin"));
}

TEST_F(PinBarTest, TapsWalkThePinsAndWrapAndANewSnapshotStartsAgain) {
  state->onEvent(pinsFrame(bot, {11, 12, 13}, "e1", true));
  show();
  EXPECT_EQ(heading(), "TIN GHIM #1");
  EXPECT_TRUE(shows("pinbar-remember"));
  saveScreenshot(window, "pinbar-pins");
  std::vector<std::string> headings;
  for (int i = 0; i < 4; ++i) {
    click(*findByKey(*pinBar, "pinbar-pin"));
    headings.push_back(heading());
  }
  EXPECT_EQ(jumps, (std::vector<int64_t>{11, 12, 13, 11}));
  EXPECT_EQ(headings, (std::vector<std::string>{"TIN GHIM #2", "TIN GHIM #3", "TIN GHIM #1", "TIN GHIM #2"}));
  click(*findByKey(*pinBar, "pinbar-pin"));
  EXPECT_EQ(heading(), "TIN GHIM #3");
  state->onEvent(pinsFrame(bot, {11, 12, 13}, "e2"));
  pump();
  EXPECT_EQ(heading(), "TIN GHIM #1") << "another etag: back to the first pin";
  EXPECT_FALSE(shows("pinbar-remember"));
  click(*findByKey(*pinBar, "pinbar-all"));
  EXPECT_EQ(pinsOpened, 1);
}

TEST_F(PinBarTest, TheLastOpenWorkEndingShowsTheAllDoneStripForFiveSeconds) {
  const double now = state->pins().planNow();
  state->onEvent(pinsFrame(bot, {}, "e0"));  // no pins: the plan row is all the bar shows
  state->onEvent(planFrame(bot, 1, "doing", 0));
  show();
  EXPECT_TRUE(shows("pinbar-plan"));
  EXPECT_FALSE(shows("plan-done"));
  saveScreenshot(window, "pinbar-plan");
  click(*findByKey(*pinBar, "pinbar-plan-open"));
  EXPECT_EQ(planOpened, 1);

  state->onEvent(planFrame(bot, 2, "done", now));
  pump();
  EXPECT_TRUE(shows("plan-done"));
  saveScreenshot(window, "pinbar-plan-done");
  advance(clock, 4900ms);
  EXPECT_TRUE(shows("plan-done"));
  advance(clock, 200ms);
  EXPECT_FALSE(shows("pinbar-plan"));
  EXPECT_FALSE(pinBar->get_visible()) << "neither a plan row nor pins: no height";
  // Another chat shown later keeps the strip ended.
  pinBar->setChat(bot);
  EXPECT_FALSE(shows("plan-done"));
}

TEST(PlanRowText, SpokenDurationsRoundToWholeSeconds) {
  setCurrentLanguage("vi");
  EXPECT_EQ(chat::spokenDuration(-3), "0 giây");
  EXPECT_EQ(chat::spokenDuration(59.4), "59 giây");
  EXPECT_EQ(chat::spokenDuration(59.6), "1 phút");
  EXPECT_EQ(chat::spokenDuration(3600), "1 giờ");
  EXPECT_EQ(chat::spokenDuration(3660), "1 giờ 1 phút");
}

TEST_F(PinBarTest, AnUnfiledFailureAloneKeepsTheRowWithItsFailure) {
  const double now = state->pins().planNow();
  state->onEvent(pinsFrame(bot, {}, "e0"));
  state->onEvent(Json{{"type", "plan"},
                      {"bot_id", bot},
                      {"plan", Json{{"v", 1},
                                    {"plan_id", "ab12cd34"},
                                    {"unfiled", Json::array({Json{{"title", "Sao lưu"},
                                                                  {"job", Json{{"id", "u1"}, {"state", "failed"}, {"exit_code", 3},
                                                                               {"started_at", now - 7200 - 125},
                                                                               {"ended_at", now - 7200}}}}})}}}});
  show();
  ASSERT_TRUE(shows("pinbar-plan"));
  EXPECT_FALSE(shows("plan-clock"));
  auto* row = dynamic_cast<chat::PlanRow*>(findByKey(*pinBar, "pinbar-plan"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->spoken(), "Kế hoạch: 1 lỗi. Lỗi: Chưa xếp, Sao lưu. Bấm để mở bảng kế hoạch.");
  Gtk::Widget* failure = findWidget(*pinBar, [](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    return l != nullptr && l->get_text() == "· thoát mã 3 sau 2 phút";
  });
  EXPECT_NE(failure, nullptr);
  saveScreenshot(window, "pinbar-plan-failed");
}

// A running item whose job started `startedAgo` seconds before now.
Json runningPlan(int64_t chat, double startedAgo, double now) {
  Json item{{"id", 1}, {"group", 1}, {"title", "Viết thanh ghim"}, {"status", "doing"},
            {"job", Json{{"id", "j1"}, {"state", "running"}, {"started_at", now - startedAgo}}}};
  return Json{{"type", "plan"},
              {"bot_id", chat},
              {"plan", Json{{"v", 1},
                            {"plan_id", "ab12cd34"},
                            {"revision", 1},
                            {"groups", Json::array({Json{{"id", 1}, {"title", "Giao diện"}}})},
                            {"items", Json::array({item})}}}};
}

std::string labelText(Gtk::Widget* w) {
  auto* l = dynamic_cast<Gtk::Label*>(w);
  return l == nullptr ? "<none>" : std::string(l->get_text());
}

// The clock moves on with the application's shared minute ticker, without any change of the state,
// and the bar keeps no timer of its own: while the window is hidden nothing ticks.
TEST_F(PinBarTest, ThePlanClockTicksWithTheSharedMinuteTickerOnlyWhileTheWindowShows) {
  PacedBeat beat(clock);
  const double now = state->pins().planNow();
  state->onEvent(pinsFrame(bot, {}, "e0"));
  state->onEvent(runningPlan(bot, 5 * 60 + 10, now));
  show();
  ASSERT_TRUE(shows("plan-clock"));
  const std::string first = labelText(findByKey(*pinBar, "plan-clock"));
  EXPECT_TRUE(beat.minute().ticking()) << "the shown clock listens to the minute ticker";
  advance(clock, std::chrono::milliseconds(61000));
  const std::string later = labelText(findByKey(*pinBar, "plan-clock"));
  EXPECT_NE(later, first) << "a minute later the clock reads one minute more";

  beat.setWindowVisible(false);
  EXPECT_FALSE(beat.minute().ticking()) << "a hidden window wakes for no minute";
  beat.setWindowVisible(true);
  window.remove();
  pump();
  EXPECT_FALSE(beat.minute().hasListeners()) << "a bar taken off the window stops listening";
  // The application's beat outlives its views; so does this one.
  pinBar.reset();
}

// The bar paints its own panel colour in both themes: on a desktop without a compositor nothing
// beneath it would, and the light theme's dark grey text stood on black.
TEST_F(PinBarTest, TheBarPaintsItsPanelColourInBothThemes) {
  state->onEvent(pinsFrame(bot, {11}, "e1"));
  state->onEvent(planFrame(bot, 1, "doing", 0));
  for (AppTheme look : {AppTheme::light, AppTheme::dark}) {
    theme.controller.choose(look);
    show();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pinBar->get_allocated_width(),
                                               pinBar->get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(pinBar->gobj()), cr->cobj());
    surface->flush();
    // A spot right of the texts, left of the buttons, below the top border.
    const int x = pinBar->get_allocated_width() - 70, y = pinBar->get_allocated_height() - 6;
    const unsigned char* px = surface->get_data() + y * surface->get_stride() + 4 * x;
    const Argb panel = palette::panel();
    EXPECT_EQ(px[3], 255) << "the bar is opaque";
    EXPECT_NEAR(px[2], (panel >> 16) & 0xFF, 2);
    EXPECT_NEAR(px[1], (panel >> 8) & 0xFF, 2);
    EXPECT_NEAR(px[0], panel & 0xFF, 2);
    saveScreenshot(window, look == AppTheme::light ? "pinbar-light" : "pinbar-dark");
    window.remove();
    pinBar.reset();
  }
}

// A preview's own final full stop is not doubled by the sentence it is read in; an ellipsis stays.
TEST_F(PinBarTest, ThePinIsReadWithOneFullStopAfterItsPreview) {
  struct Row {
    const char* preview;
    const char* heard;
  } rows[] = {
      {"Nhớ giúp mình.", "Tin ghim 1 trên 1: Nhớ giúp mình. Bấm để đi tới tin."},
      {"Nhớ giúp mình", "Tin ghim 1 trên 1: Nhớ giúp mình. Bấm để đi tới tin."},
      {"Để sau...", "Tin ghim 1 trên 1: Để sau.... Bấm để đi tới tin."},
  };
  int etag = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.preview);
    Json frame = pinsFrame(bot, {11}, "f" + std::to_string(++etag));
    frame["pins"][0]["preview"] = row.preview;
    state->onEvent(frame);
    show();
    Gtk::Widget* pin = findByKey(*pinBar, "pinbar-pin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(spokenName(*pin), row.heard);
    window.remove();
    pinBar.reset();
  }
}

TEST_F(PinBarTest, AVoicePinPreviewsWithItsVoiceLabel) {
  Json frame = pinsFrame(bot, {11}, "e1");
  frame["pins"][0]["kind"] = "document";
  frame["pins"][0]["preview"] = "Tin nhắn thoại 2 phút 5 giây.ogg";
  state->onEvent(frame);
  show();
  Gtk::Widget* preview = findWidget(*pinBar, [](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    return l != nullptr && l->get_text() == "🎤 2:05";
  });
  EXPECT_NE(preview, nullptr) << "a voice clip not held in memory reads from its saved file name";
  Gtk::Widget* pin = findByKey(*pinBar, "pinbar-pin");
  ASSERT_NE(pin, nullptr);
  EXPECT_NE(std::string(atk_object_get_name(gtk_widget_get_accessible(pin->gobj()))).find("🎤 2:05"), std::string::npos);
}

}  // namespace
}  // namespace plimo::testing
