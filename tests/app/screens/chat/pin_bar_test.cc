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
#include "app/state/events/live_events.h"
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

// The colour drawn in the middle of the bar's indicator segment `k` (keyed "pin-seg-<k>"); 0 when the
// bar shows no such segment.
Argb segmentColour(Gtk::Widget& bar, size_t k) {
  Gtk::Widget* area = findByKey(bar, "pin-seg-" + std::to_string(k));
  if (area == nullptr || area->get_allocated_height() < 2) return 0;
  const int w = area->get_allocated_width(), h = area->get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(area->gobj(), cr->cobj());
  surface->flush();
  const unsigned char* px = surface->get_data() + (h / 2) * surface->get_stride() + 4 * (w / 2);
  return Argb(0xFF000000u | (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0]);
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
  state->events().onEvent(pinsFrame(bot, {11}, "e1"));
  pump();
  EXPECT_FALSE(shows("pinbar-skeleton"));
  EXPECT_TRUE(shows("pinbar-pin"));

  // Pins that come within 300 ms never show the skeleton.
  pinBar->setChat(bot + 1);
  advance(clock, 100ms);
  state->events().onEvent(pinsFrame(bot + 1, {12}, "e2"));
  pump();
  advance(clock, 400ms);
  EXPECT_FALSE(shows("pinbar-skeleton"));
  EXPECT_TRUE(shows("pinbar-pin"));
}

TEST_F(PinBarTest, TapsWalkThePinsAndWrapAndANewSnapshotStartsAgain) {
  state->events().onEvent(pinsFrame(bot, {11, 12, 13}, "e1", true));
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
  state->events().onEvent(pinsFrame(bot, {11, 12, 13}, "e2"));
  pump();
  EXPECT_EQ(heading(), "TIN GHIM #1") << "another etag: back to the first pin";
  EXPECT_FALSE(shows("pinbar-remember"));
  click(*findByKey(*pinBar, "pinbar-all"));
  EXPECT_EQ(pinsOpened, 1);
}

// The indicator shows at most four segments, one per pin of the window around the shown pin; the
// lit one walks down to the fourth place and stays there while the window moves, until the last pins.
TEST_F(PinBarTest, TheIndicatorsWindowOfSegmentsFollowsThePin) {
  state->events().onEvent(pinsFrame(bot, {11, 12, 13, 14, 15, 16}, "e1"));
  show();
  const Argb teal = palette::teal() | 0xFF000000u, line = palette::line() | 0xFF000000u;
  struct Case {
    int taps;  // from the first pin
    size_t lit;
  };
  int tapped = 0;
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{4, 3}, Case{5, 3}}) {
    for (; tapped < c.taps; ++tapped) click(*findByKey(*pinBar, "pinbar-pin"));
    pump();
    SCOPED_TRACE("pin " + std::to_string(c.taps));
    EXPECT_EQ(findByKey(*pinBar, "pin-seg-4"), nullptr) << "four segments at most";
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(segmentColour(*pinBar, k), k == c.lit ? teal : line) << "segment " << k;
  }
  state->events().onEvent(pinsFrame(bot, {11, 12}, "e2"));
  pump();
  EXPECT_NE(findByKey(*pinBar, "pin-seg-1"), nullptr);
  EXPECT_EQ(findByKey(*pinBar, "pin-seg-2"), nullptr) << "two pins, two segments";
}

// Under a plan row the pin part has a thin top border in `line` at alpha 179 of 255; alone it has none.
TEST_F(PinBarTest, ThePinPartHasAThinTopBorderUnderAPlanRow) {
  state->events().onEvent(pinsFrame(bot, {11, 12}, "e1"));
  show();
  Gtk::Widget* pin = findByKey(*pinBar, "pinbar-pin");
  ASSERT_NE(pin, nullptr);
  auto topOfPinPart = [&] {
    int x = 0, y = 0;
    findByKey(*pinBar, "pinbar-pin")->translate_coordinates(*pinBar, 0, 0, x, y);
    int bx = 0, by = 0;
    pinBar->translate_coordinates(window, 0, 0, bx, by);
    return std::pair<int, int>(bx + pinBar->get_allocated_width() / 2, by + y);
  };
  const Argb panel = palette::panel() | 0xFF000000u;
  const Argb border = lerpArgb(panel, palette::line() | 0xFF000000u, 179.0 / 255.0);
  auto [x0, y0] = topOfPinPart();
  EXPECT_NE(pixelAt(window, x0, y0), border) << "no plan row: no border between rows";

  state->events().onEvent(planFrame(bot, 1, "running", 0));
  pump();
  ASSERT_TRUE(shows("pinbar-plan-open"));
  saveScreenshot(window, "pinbar-plan-and-pins");
  auto [x, y] = topOfPinPart();
  ASSERT_GT(y, 0);
  const Argb drawn = pixelAt(window, x, y) | 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    EXPECT_NEAR(int((drawn >> shift) & 0xFF), int((border >> shift) & 0xFF), 3) << std::hex << drawn << " " << border;
  }
}

TEST_F(PinBarTest, TheLastOpenWorkEndingShowsTheAllDoneStripForFiveSeconds) {
  const double now = state->pins().planNow();
  state->events().onEvent(pinsFrame(bot, {}, "e0"));  // no pins: the plan row is all the bar shows
  state->events().onEvent(planFrame(bot, 1, "doing", 0));
  show();
  EXPECT_TRUE(shows("pinbar-plan"));
  EXPECT_FALSE(shows("plan-done"));
  saveScreenshot(window, "pinbar-plan");
  click(*findByKey(*pinBar, "pinbar-plan-open"));
  EXPECT_EQ(planOpened, 1);

  state->events().onEvent(planFrame(bot, 2, "done", now));
  pump();
  EXPECT_TRUE(shows("plan-done"));
  saveScreenshot(window, "pinbar-plan-done");
  advance(clock, 4900ms);
  EXPECT_TRUE(shows("plan-done"));
  advance(clock, 200ms);
  EXPECT_FALSE(shows("pinbar-plan"));
  // The bar's height glides to nothing, and then the bar is gone.
  advance(clock, PinBar::kGlide);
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
  state->events().onEvent(pinsFrame(bot, {}, "e0"));
  state->events().onEvent(Json{{"type", "plan"},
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
  state->events().onEvent(pinsFrame(bot, {}, "e0"));
  state->events().onEvent(runningPlan(bot, 5 * 60 + 10, now));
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
  state->events().onEvent(pinsFrame(bot, {11}, "e1"));
  state->events().onEvent(planFrame(bot, 1, "doing", 0));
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
    state->events().onEvent(frame);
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
  state->events().onEvent(frame);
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

// The desktop's "no animations" for one scope.
struct AnimationsOff {
  AnimationsOff() { Gtk::Settings::get_default()->property_gtk_enable_animations() = false; }
  ~AnimationsOff() { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }
};

// The bar as the chat screen holds it: at the top of a column, as high as it asks.
class PinBarMotionTest : public PinBarTest {
 protected:
  void showInColumn(int width = 520) {
    pinBar = std::make_unique<PinBar>(*state, bot, PinBar::Hooks{.onJump = [this](int64_t id) { jumps.push_back(id); }});
    column.pack_start(*pinBar, Gtk::PACK_SHRINK);
    if (below.get_parent() == nullptr) column.pack_start(below, Gtk::PACK_EXPAND_WIDGET);
    column.reorder_child(*pinBar, 0);
    if (column.get_parent() == nullptr) window.add(column);
    window.resize(width, 320);
    window.show_all();
    ASSERT_TRUE(waitFor([&] { return window.get_allocated_width() == width; }));
    pump();
  }
  void TearDown() override {
    if (pinBar) column.remove(*pinBar);
    pinBar.reset();
  }
  int height() { return pinBar->get_visible() ? pinBar->get_allocated_height() : 0; }
  // The label showing `text` in the bar, or null.
  Gtk::Label* labelShowing(const std::string& text) {
    return dynamic_cast<Gtk::Label*>(findWidget(*pinBar, [&](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l != nullptr && l->get_text() == text;
    }));
  }
  PacedBeat beat{clock};  // the application's shared beat, which the motions run on
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::DrawingArea below;
};

// Each channel of `c` lies strictly between those of `a` and `b` where they differ.
bool between(Argb c, Argb a, Argb b) {
  for (int shift : {16, 8, 0}) {
    const int x = (c >> shift) & 0xFF, l = (a >> shift) & 0xFF, r = (b >> shift) & 0xFF;
    if (std::abs(l - r) > 16 && (x <= std::min(l, r) || x >= std::max(l, r))) return false;
  }
  return true;
}

// A row that comes or goes makes the bar's height glide over 200 ms on an ease-out curve, the rows
// keeping their place and height from the top; with the desktop's animations off it changes at once.
TEST_F(PinBarMotionTest, TheHeightGlidesFromTheTopWhenARowComesOrGoes) {
  state->events().onEvent(pinsFrame(bot, {}, "e0"));
  showInColumn();
  ASSERT_EQ(height(), 0);
  struct Change {
    const char* what;
    Json frame;
  } changes[] = {
      {"the pins come", pinsFrame(bot, {11, 12}, "e1")},
      {"a plan row comes above them", planFrame(bot, 1, "doing", 0)},
      {"the pins go", pinsFrame(bot, {}, "e2")},
      {"the pins come back", pinsFrame(bot, {13}, "e3")},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const int from = height();
    state->events().onEvent(change.frame);
    pump();
    EXPECT_LE(std::abs(height() - from), 1) << "the height jumped at the change";
    // Every height the bar takes on its way, with the time since the change it showed at.
    std::vector<std::pair<int, int>> way;
    for (int ms = 10; ms <= 300; ms += 10) {
      advance(clock, 10ms);
      if (height() == (way.empty() ? from : way.back().second)) continue;
      way.emplace_back(ms, height());
      if (way.size() != 1) continue;
      // The rows lie from the bar's top at their own height, cut by the bar's bottom.
      Gtk::Widget* top = pinBar->get_children().front();
      int minimum = 0, natural = 0;
      top->get_preferred_height_for_width(pinBar->get_allocated_width(), minimum, natural);
      EXPECT_EQ(top->get_allocation().get_y(), pinBar->get_allocation().get_y());
      EXPECT_EQ(top->get_allocated_height(), std::max(minimum, natural));
      if (change.what == changes[1].what) saveScreenshot(window, "pinbar-height-glide");
    }
    ASSERT_GE(way.size(), 3u) << "the height does not glide";
    const int to = way.back().second;
    int minimum = 0, wanted = 0;
    pinBar->get_preferred_height_for_width(pinBar->get_allocated_width(), minimum, wanted);
    EXPECT_EQ(to, wanted) << "the glide ends at the rows' height";
    EXPECT_LE(way.back().first, 260) << "the glide takes about 200 ms";
    for (const auto& [ms, h] : way) {
      const double time = ms / 200.0, covered = double(h - from) / double(to - from);
      EXPECT_GT(covered, 0.0);
      EXPECT_LE(covered, 1.0);
      // Ease-out: ahead of the time in the middle of the way.
      if (time > 0.2 && time < 0.8) EXPECT_GT(covered, time + 0.03) << ms << " ms: " << h;
    }
  }
  saveScreenshot(window, "pinbar-height-end");

  AnimationsOff off;
  const int from = height();
  state->events().onEvent(pinsFrame(bot, {}, "e4"));
  pump();
  EXPECT_LT(height(), from) << "with animations off the bar takes its new height at once";
  int minimum = 0, natural = 0;
  pinBar->get_preferred_height_for_width(pinBar->get_allocated_width(), minimum, natural);
  EXPECT_EQ(height(), natural);
}

// Partway through a glide the rows are cut at the bar's edge: nothing of them is drawn below the
// bar, in either theme, wide or narrow.
TEST_F(PinBarMotionTest, AGlidingBarDrawsNothingBelowItsEdge) {
  for (AppTheme look : {AppTheme::light, AppTheme::dark}) {
    for (int width : {420, 720}) {
      const std::string name = std::string(look == AppTheme::light ? "light" : "dark") + "-" + std::to_string(width);
      SCOPED_TRACE(name);
      theme.controller.choose(look);
      state->events().onEvent(pinsFrame(bot, {}, "e" + name + "-0"));
      state->events().onEvent(planFrame(bot, 1, "doing", 0));
      showInColumn(width);
      const int from = height();
      state->events().onEvent(pinsFrame(bot, {11, 12}, "e" + name + "-1"));
      pump();
      advance(clock, 100ms);
      const int partway = height();
      ASSERT_GT(partway, from + 1) << "the bar grows";
      Gtk::Widget* pinRow = findByKey(*pinBar, "pinbar-pin");
      ASSERT_NE(pinRow, nullptr);
      int x = 0, y = 0;
      pinRow->translate_coordinates(window, 0, 0, x, y);
      ASSERT_GT(y + pinRow->get_allocated_height(), partway) << "the pin row reaches past the bar's edge";
      // Under the bar, where the pin row's text would be, the window's own background.
      const uint32_t under = pixelAt(window, 40, partway + 4), far = pixelAt(window, 40, 300);
      EXPECT_EQ(under, far) << std::hex << under << " drawn under the bar";
      saveScreenshot(window, "pinbar-glide-" + name);
      advance(clock, 200ms);
      pump();
      state->events().onEvent(planFrame(bot, 2, "doing", 0));
      column.remove(*pinBar);
      pinBar.reset();
    }
  }
}

// A tap moves the lit segment on: the old one fades to `line` and the next one to `teal` over
// 200 ms; with animations off they change at once.
TEST_F(PinBarMotionTest, TheIndicatorsSegmentsFadeToTheirNewColours) {
  state->events().onEvent(pinsFrame(bot, {11, 12, 13}, "e1"));
  showInColumn();
  advance(clock, 300ms);
  const Argb teal = palette::teal(), line = palette::line();
  ASSERT_EQ(segmentColour(*pinBar, 0), teal);
  ASSERT_EQ(segmentColour(*pinBar, 1), line);
  click(*findByKey(*pinBar, "pinbar-pin"));
  EXPECT_EQ(segmentColour(*pinBar, 0), teal) << "no jump at the tap";
  EXPECT_EQ(segmentColour(*pinBar, 1), line);
  advance(clock, 100ms);
  EXPECT_TRUE(between(segmentColour(*pinBar, 0), teal, line)) << std::hex << segmentColour(*pinBar, 0);
  EXPECT_TRUE(between(segmentColour(*pinBar, 1), line, teal)) << std::hex << segmentColour(*pinBar, 1);
  advance(clock, 160ms);
  EXPECT_EQ(segmentColour(*pinBar, 0), line);
  EXPECT_EQ(segmentColour(*pinBar, 1), teal);
  EXPECT_EQ(segmentColour(*pinBar, 2), line);

  AnimationsOff off;
  click(*findByKey(*pinBar, "pinbar-pin"));
  EXPECT_EQ(segmentColour(*pinBar, 1), line) << "with animations off at once";
  EXPECT_EQ(segmentColour(*pinBar, 2), teal);
}

// Another pin shown cross-fades its preview over 220 ms: the old one fades out over the new one
// fading in; with animations off the new one shows at once.
TEST_F(PinBarMotionTest, ThePreviewCrossFadesToTheNextPin) {
  state->events().onEvent(pinsFrame(bot, {11, 12, 13}, "e1"));
  showInColumn();
  advance(clock, 300ms);
  ASSERT_NE(labelShowing("tin 1"), nullptr);
  EXPECT_DOUBLE_EQ(labelShowing("tin 1")->get_opacity(), 1.0);
  click(*findByKey(*pinBar, "pinbar-pin"));
  Gtk::Label* out = labelShowing("tin 1");
  Gtk::Label* in = labelShowing("tin 2");
  ASSERT_NE(out, nullptr) << "the old preview stays while it fades";
  ASSERT_NE(in, nullptr);
  EXPECT_GT(out->get_opacity(), 0.95);
  EXPECT_LT(in->get_opacity(), 0.05);
  advance(clock, 110ms);
  EXPECT_GT(in->get_opacity(), 0.2) << "partway through the fade";
  EXPECT_LT(in->get_opacity(), 0.6);
  EXPECT_NEAR(out->get_opacity() + in->get_opacity(), 1.0, 0.01);
  saveScreenshot(window, "pinbar-preview-fade");
  advance(clock, 170ms);
  EXPECT_EQ(labelShowing("tin 1"), nullptr) << "the old preview goes at the end";
  EXPECT_DOUBLE_EQ(labelShowing("tin 2")->get_opacity(), 1.0);

  AnimationsOff off;
  click(*findByKey(*pinBar, "pinbar-pin"));
  EXPECT_EQ(labelShowing("tin 2"), nullptr) << "with animations off the old preview goes at once";
  ASSERT_NE(labelShowing("tin 3"), nullptr);
  EXPECT_DOUBLE_EQ(labelShowing("tin 3")->get_opacity(), 1.0);
}

}  // namespace
}  // namespace plimo::testing
