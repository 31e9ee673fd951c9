// The bot views of an open chat screen (pin bar, plan row, plan panel, pins panel, start button) over
// a real state signed in to the service double, in a real window: the plan row follows the bar's
// width and its ring travels to a new fraction; the section headers keep the keyboard focus across
// their own rebuilds and their chevrons turn; a long note under a tile wraps instead of being cut; the loading skeleton
// shimmers on the shared beat for ten seconds; the pins panel builds its cards again only when what
// they show changed; the start button of an empty group is busy while its "/start" is on its way.
// Pictures of both themes, wide and narrow, go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>

#include "app/appearance/plimo_palette.h"
#include "app/controls/gradient_button.h"
#include "app/controls/paced_loop.h"
#include "app/records/chat_id.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/hidden_window.h"
#include "app/state/events/live_events.h"
#include "app/state/groups/groups_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLongNote =
    "Chờ người dùng xác nhận cấu hình máy chủ triển khai trước khi chạy lại toàn bộ bộ kiểm thử tích hợp "
    "của cả hai nhánh phát hành";

class BotViewsTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    window.resize(1200, 760);
    post(1);  // the bot is known to the state
  }
  // A plan with one group at work (its item carries a long note) and one waiting.
  void setPlan() {
    const double now = state->pins().planNow();
    Json groups = Json::array({Json{{"id", 1}, {"title", "Giao diện"}}, Json{{"id", 2}, {"title", "Máy chủ"}}});
    Json items = Json::array({Json{{"id", 1}, {"group", 1}, {"title", "Vẽ thanh ghim"}, {"status", "doing"},
                                   {"started_at", now - 300}, {"note", kLongNote}},
                              Json{{"id", 2}, {"group", 1}, {"title", "Bảng kế hoạch"}, {"status", "pending"}},
                              Json{{"id", 3}, {"group", 2}, {"title", "Đo tải"}, {"status", "doing"},
                                   {"started_at", now - 60}}});
    state->events().onEvent(Json{{"type", "plan"},
                        {"bot_id", bot},
                        {"plan", Json{{"v", 1}, {"plan_id", "ab12cd34"}, {"revision", 1}, {"groups", groups}, {"items", items}}}});
    pump();
  }
  // Opens the bot chat; once its pin bar has loaded (an answer without a plan), the bot's plan arrives.
  void openWithPlan() {
    open(bot);
    ASSERT_TRUE(settle([&] { return state->pins().pinBars().contains(bot); }));
    setPlan();
  }
  bool shows(const std::string& name) {
    Gtk::Widget* w = key(name);
    return w != nullptr && w->get_mapped();
  }
  // Shown whole inside the pin bar: a bar that glides open cuts what lies past its edge, and a
  // click there lands on what is under the bar.
  bool showsInBar(const std::string& name) {
    Gtk::Widget* bar = key("pinbar");
    Gtk::Widget* w = key(name);
    int x = 0, y = 0;
    return bar != nullptr && shows(name) && w->translate_coordinates(*bar, 0, 0, x, y) &&
           y + w->get_allocated_height() <= bar->get_allocated_height();
  }
  void resizeTo(int width) {
    window.resize(width, 760);
    ASSERT_TRUE(settle([&] { return window.get_allocated_width() == width; }, 0ms, 3000ms)) << width;
  }
  // Opens the plan panel beside the chat with the plan row's button.
  void openPlanPanel() {
    ASSERT_TRUE(settle([&] { return showsInBar("pinbar-plan-open"); }, 1000ms));
    click(*key("pinbar-plan-open"));
    ASSERT_TRUE(settle([&] { return shows("plan-group-1"); }, 2000ms));  // a sheet slides in
  }
  std::string focusName() {
    Gtk::Widget* focus = window.get_focus();
    return focus == nullptr ? "<none>" : std::string(focus->get_name());
  }
};

// A test in one theme at one window width: (width, theme) as the parameter. Animations are on again
// after each test.
class BotLookTest : public BotViewsTest, public ::testing::WithParamInterface<std::tuple<int, AppTheme>> {
 protected:
  void SetUp() override {
    BotViewsTest::SetUp();
    theme.controller.choose(look());
    resizeTo(width());
  }
  void TearDown() override {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    BotViewsTest::TearDown();
  }
  int width() const { return std::get<0>(GetParam()); }
  AppTheme look() const { return std::get<1>(GetParam()); }
  // "<name>-wide-dark" and so on.
  std::string shot(const std::string& name) const {
    return name + (width() > 600 ? "-wide-" : "-narrow-") + (look() == AppTheme::dark ? "dark" : "light");
  }
  // The chat with its plan, and the plan panel opened and come to rest.
  void openPanelWithPlan() {
    openWithPlan();
    openPlanPanel();
    finishMotion();
  }
};

const auto kLooks = ::testing::Combine(::testing::Values(1200, 560), ::testing::Values(AppTheme::dark, AppTheme::light));

// The bar is wide from 600 px on; the plan row takes the form of the width the bar has now, not the
// one it had when it was last built.
class BotPinBarTest : public BotViewsTest, public ::testing::WithParamInterface<AppTheme> {};

TEST_P(BotPinBarTest, ThePlanRowFollowsTheBarAcrossTheWideWidth) {
  theme.controller.choose(GetParam());
  const std::string name = GetParam() == AppTheme::dark ? "dark" : "light";
  openWithPlan();
  ASSERT_TRUE(settle([&] { return shows("pinbar-plan"); }));
  EXPECT_TRUE(settle([&] { return shows("plan-strip"); })) << "a wide bar shows the progress strip";
  saveScreenshot(window, "bot-pinbar-wide-" + name);
  resizeTo(520);
  ASSERT_LT(key("pinbar")->get_allocated_width(), 600);
  EXPECT_TRUE(settle([&] { return key("plan-strip") == nullptr && shows("pinbar-plan"); }))
      << "a narrow bar drops the strip";
  saveScreenshot(window, "bot-pinbar-narrow-" + name);
  resizeTo(1200);
  EXPECT_TRUE(settle([&] { return shows("plan-strip"); })) << "and wide again brings it back";
}

INSTANTIATE_TEST_SUITE_P(BothThemes, BotPinBarTest, ::testing::Values(AppTheme::dark, AppTheme::light));

// Left folds an open section and Right opens it again; the rebuilt header keeps the keyboard focus, so
// the keys can be pressed again and Down goes on from the header.
TEST_F(BotViewsTest, ASectionHeaderKeepsTheFocusAcrossLeftAndRight) {
  openWithPlan();
  openPlanPanel();
  ASSERT_TRUE(shows("plan-item-1")) << "a group at work starts open";
  key("plan-group-1")->grab_focus();
  ASSERT_EQ(focusName(), "plan-group-1");
  pressKey(window, GDK_KEY_Left);
  ASSERT_TRUE(settle([&] { return key("plan-item-1") == nullptr; })) << "Left folds the section";
  EXPECT_EQ(state->pins().planCollapsed(bot, "1"), std::optional<bool>(true));
  EXPECT_EQ(focusName(), "plan-group-1") << "the rebuilt header has the focus";
  EXPECT_TRUE(key("plan-group-1")->has_focus());
  pressKey(window, GDK_KEY_Right);
  ASSERT_TRUE(settle([&] { return shows("plan-item-1"); })) << "Right, pressed on the same header, opens it";
  EXPECT_EQ(focusName(), "plan-group-1");
  pressKey(window, GDK_KEY_Left);
  ASSERT_TRUE(settle([&] { return key("plan-item-1") == nullptr; })) << "and Left again";
  EXPECT_EQ(focusName(), "plan-group-1");
}

// A note longer than the tile's width goes on in further lines under the tile, whole: in the side
// panel of a wide window and in the sheet of a narrow one.
class BotNoteTest : public BotLookTest {};

TEST_P(BotNoteTest, ALongNoteUnderATileWrapsWhole) {
  openPanelWithPlan();
  ASSERT_TRUE(shows("plan-note-1"));
  auto* note = dynamic_cast<Gtk::Label*>(key("plan-note-1"));
  ASSERT_NE(note, nullptr);
  Gtk::Widget* tile = key("plan-item-1");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(std::string(note->get_text()), kLongNote);
  EXPECT_FALSE(note->get_layout()->is_ellipsized()) << "the note is cut";
  EXPECT_GT(note->get_layout()->get_line_count(), 1) << "the note stays on one line";
  int x = 0, y = 0;
  ASSERT_TRUE(note->translate_coordinates(*tile, 0, 0, x, y));
  EXPECT_LE(x + note->get_allocated_width(), tile->get_allocated_width()) << "the note runs past the tile";
  EXPECT_LE(y + note->get_allocated_height(), tile->get_allocated_height());
  saveScreenshot(window, shot("bot-plan-tile-note"));
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, BotNoteTest, kLooks);

// The start button is busy from the press until the send has gone out, and a press meanwhile sends
// nothing more.
class StartButtonTest : public BotLookTest {};

TEST_P(StartButtonTest, TheStartButtonIsBusyWhileTheStartIsOnItsWay) {
  runStep(state->prefsState().giveConsent(bot))->get();
  const int64_t group = run(state->groups().createGroup("Nhóm", std::nullopt, {}))->get().id;
  const std::string path = "/api/v1/groups/" + std::to_string(-(group + kGroupChatBase)) + "/messages";
  open(group);
  ASSERT_TRUE(settle([&] { return shows("start-chat"); }, 1000ms));
  auto* start = dynamic_cast<GradientButton*>(key("start-chat"));
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->busy());
  service.holdNext("POST", path);
  click(*start);
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }, 2000ms)) << "the start goes out";
  EXPECT_TRUE(start->busy()) << "while the start is on its way";
  finishMotion();
  saveScreenshot(window, shot("bot-start-busy"));
  click(*start);
  idleFor(100ms);
  EXPECT_EQ(service.held().size(), 1u) << "a second press sends nothing";
  service.release();
  // The button may go with the start: it is read only while it is still the one pressed.
  ASSERT_TRUE(settle([&] {
    Gtk::Widget* shown = key("start-chat");
    return shown != start || !start->busy();
  }, 2000ms))
      << "the button is free again once the start has gone";
  EXPECT_EQ(service.requestsTo("POST", path).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, StartButtonTest, kLooks);

// Changes elsewhere in the app state (a typing mark in another chat, any notification) leave the
// pins panel's cards as they are; a change of what they show builds them again.
class PinsPanelCardsTest : public BotLookTest {};

TEST_P(PinsPanelCardsTest, OnlyAChangeOfWhatTheCardsShowBuildsThemAgain) {
  const std::vector<int64_t> ids = post(3);
  for (int64_t id : ids) {
    service.call("PUT", "/api/v1/chats/" + std::to_string(bot) + "/pins/" + std::to_string(id), Json{{"remember", false}},
                 {{"Authorization", "Bearer " + anna.token}});
  }
  open(bot);
  ASSERT_TRUE(settle([&] { return showsInBar("pinbar-all"); }, 1000ms));
  click(*key("pinbar-all"));
  ASSERT_TRUE(settle([&] {
    for (int64_t id : ids) {
      if (!shows("pin-row-" + std::to_string(id))) return false;
    }
    return true;
  }, 2000ms));
  finishMotion();
  saveScreenshot(window, shot("bot-pins-panel"));
  std::vector<Gtk::Widget*> cards;
  for (int64_t id : ids) cards.push_back(key("pin-row-" + std::to_string(id)));
  bool deleted[3] = {false, false, false};
  for (size_t k = 0; k < cards.size(); ++k) noteDeleted(*cards[k], deleted[k]);
  auto anyDeleted = [&] { return deleted[0] || deleted[1] || deleted[2]; };

  int notified = 0;
  sigc::connection counting = state->signalChanged().connect([&] { ++notified; });
  const int64_t other = service.createBot("other", "quiet").id;
  state->events().onEvent(Json{{"type", "typing"}, {"bot_id", other}, {"status", "đang soạn"}});
  state->notifyListeners();
  idleFor(100ms);
  counting.disconnect();
  EXPECT_GE(notified, 1);
  EXPECT_FALSE(anyDeleted()) << "a card was built again for a change it does not show";
  for (size_t k = 0; k < cards.size(); ++k) EXPECT_EQ(key("pin-row-" + std::to_string(ids[k])), cards[k]);

  theme.controller.choose(look() == AppTheme::dark ? AppTheme::light : AppTheme::dark);
  state->notifyListeners();
  EXPECT_TRUE(settle([&] { return deleted[0] && deleted[1] && deleted[2]; }, 0ms, 2000ms))
      << "the other palette builds the cards again";
  for (size_t k = 0; k < cards.size(); ++k) {
    if (!deleted[k]) cards[k]->remove_destroy_notify_callback(&deleted[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, PinsPanelCardsTest, kLooks);

// A change of one pin made elsewhere builds again only that pin's card in the open pins panel: the
// others stay the very widgets they were, and the changed card shows the change.
TEST_P(PinsPanelCardsTest, APinChangeBuildsAgainOnlyTheCardOfThatPin) {
  const std::vector<int64_t> ids = post(3);
  const std::string pins = "/api/v1/chats/" + std::to_string(bot) + "/pins/";
  const auto pin = [&](int64_t id, bool remember) {
    service.call("PUT", pins + std::to_string(id), Json{{"remember", remember}}, {{"Authorization", "Bearer " + anna.token}});
  };
  for (int64_t id : ids) pin(id, false);
  open(bot);
  ASSERT_TRUE(settle([&] { return showsInBar("pinbar-all"); }, 1000ms));
  click(*key("pinbar-all"));
  ASSERT_TRUE(settle([&] { return shows("pin-row-" + std::to_string(ids[2])); }, 2000ms));
  finishMotion();
  std::vector<Gtk::Widget*> cards;
  for (int64_t id : ids) cards.push_back(key("pin-row-" + std::to_string(id)));
  bool deleted[3] = {false, false, false};
  for (size_t k = 0; k < cards.size(); ++k) noteDeleted(*cards[k], deleted[k]);

  pin(ids[1], true);
  runStep(state->pins().loadPinBar(bot))->get();
  ASSERT_TRUE(settle([&] { return key("pins-mark-" + std::to_string(ids[1])) != nullptr; }, 0ms, 2000ms))
      << "the changed pin's card shows it remembered";
  idleFor(100ms);
  saveScreenshot(window, shot("bot-pins-panel-one-changed"));
  EXPECT_TRUE(deleted[1]) << "the changed pin's card is a new one";
  for (size_t k : {0u, 2u}) {
    EXPECT_FALSE(deleted[k]) << "the card of an unchanged pin was built again";
    EXPECT_EQ(key("pin-row-" + std::to_string(ids[k])), cards[k]);
  }
  for (size_t k = 0; k < cards.size(); ++k) {
    if (!deleted[k]) cards[k]->remove_destroy_notify_callback(&deleted[k]);
  }
}

// The pin part coming into an open chat makes the bar glide open over 200 ms on the application's
// beat; with the desktop's animations off it goes at once.
class PinBarGlideTest : public BotLookTest {
 protected:
  void TearDown() override {
    if (screen != nullptr) closeChat();  // the screen goes before the beat it runs on
    BotLookTest::TearDown();
  }
  PacedBeat beat{clock};
};

TEST_P(PinBarGlideTest, APinComingIntoTheChatGlidesTheBarOpen) {
  const std::vector<int64_t> ids = post(1);
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/pins/" + std::to_string(ids[0]);
  open(bot);
  ASSERT_TRUE(settle([&] { return state->pins().pinBars().contains(bot); }));
  Gtk::Widget* bar = key("pinbar");
  ASSERT_NE(bar, nullptr);
  ASSERT_FALSE(bar->get_visible()) << "no pins: no bar";
  service.call("PUT", path, Json{{"remember", false}}, {{"Authorization", "Bearer " + anna.token}});
  runStep(state->pins().loadPinBar(bot))->get();
  pump();
  ASSERT_TRUE(bar->get_visible());
  EXPECT_LE(bar->get_allocated_height(), 1) << "the bar opened at once";
  // The heights the bar takes on its way open.
  std::vector<int> way;
  for (int ms = 10; ms <= 300; ms += 10) {
    plimo::testing::advance(clock, 10ms);
    if (way.empty() || bar->get_allocated_height() != way.back()) way.push_back(bar->get_allocated_height());
    if (way.size() == 2) saveScreenshot(window, shot("bot-pinbar-glide"));
  }
  ASSERT_GE(way.size(), 3u) << "the bar does not glide";
  EXPECT_GE(way.back(), 54) << "it ends open";
  EXPECT_TRUE(std::is_sorted(way.begin(), way.end())) << "it only grows";
  EXPECT_TRUE(showsInBar("pinbar-all"));

  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  service.call("DELETE", path, nullptr, {{"Authorization", "Bearer " + anna.token}});
  runStep(state->pins().loadPinBar(bot))->get();
  pump();
  EXPECT_FALSE(bar->get_visible()) << "with animations off the bar goes at once";
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, PinBarGlideTest, kLooks);

// What a widget draws now, as bytes.
std::vector<unsigned char> drawn(Gtk::Widget& widget) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, widget.get_allocated_width()),
                                             std::max(1, widget.get_allocated_height()));
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(widget.gobj()), cr->cobj());
  surface->flush();
  const unsigned char* data = surface->get_data();
  return std::vector<unsigned char>(data, data + surface->get_stride() * surface->get_height());
}

// While the pins load the skeleton shimmers on the application's beat: asleep while the window is
// hidden, still while the desktop turns animations off, and still for good ten seconds after it first
// showed.
class PinSkeletonTest : public BotLookTest {
 protected:
  void TearDown() override {
    service.release();
    if (screen != nullptr) closeChat();  // the screen goes before the beat it listens to
    BotLookTest::TearDown();
  }
  PacedBeat beat{clock};
};

TEST_P(PinSkeletonTest, TheSkeletonShimmersForTenSecondsOnTheSharedBeat) {
  service.holdNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/pinbar");
  open(bot);
  ASSERT_TRUE(settle([&] { return shows("pinbar-skeleton"); }, 1000ms));
  // Found afresh for every picture: the bar may build its rows again meanwhile.
  auto line = [&]() -> Gtk::Widget& { return *key("pinbar-skeleton-line-2"); };
  const std::vector<unsigned char> first = drawn(line());
  const size_t loops = beat.liveLoops();
  EXPECT_TRUE(beat.timerArmed());
  plimo::testing::advance(clock, 400ms);
  EXPECT_NE(drawn(line()), first) << "the shimmer moves";
  saveScreenshot(window, shot("bot-pin-skeleton"));

  hideWindow(window, beat, clock, HiddenHow::minimised);
  EXPECT_FALSE(beat.timerArmed()) << "a hidden window wakes for no shimmer";
  showWindow(window, beat, clock);
  EXPECT_TRUE(beat.timerArmed());

  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  pump();
  EXPECT_LT(beat.liveLoops(), loops) << "animations off: nothing listens to the beat";
  const std::vector<unsigned char> still = drawn(line());
  plimo::testing::advance(clock, 300ms);
  EXPECT_EQ(drawn(line()), still);
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  pump();
  EXPECT_EQ(beat.liveLoops(), loops) << "and it moves again when they are back on";

  plimo::testing::advance(clock, 10000ms);
  ASSERT_TRUE(shows("pinbar-skeleton"));
  EXPECT_LT(beat.liveLoops(), loops) << "ten seconds on the shimmer has stopped";
  EXPECT_EQ(drawn(line()), still) << "and the shapes stay at the still picture";
  plimo::testing::advance(clock, 700ms);
  EXPECT_EQ(drawn(line()), still);
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, PinSkeletonTest, kLooks);

// Whether the ring's arc covers the point `fraction` of the way round, clockwise from the top.
bool ringLitAt(Gtk::Widget& ring, double fraction) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, ring.get_allocated_width(), ring.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(ring.gobj()), cr->cobj());
  surface->flush();
  const double a = -M_PI / 2 + 2 * M_PI * fraction;
  const int x = static_cast<int>(std::lround(ring.get_allocated_width() / 2.0 + 13 * std::cos(a)));
  const int y = static_cast<int>(std::lround(ring.get_allocated_height() / 2.0 + 13 * std::sin(a)));
  const unsigned char* px = surface->get_data() + y * surface->get_stride() + 4 * x;
  const Argb teal = palette::teal();
  return std::abs(int(px[2]) - int((teal >> 16) & 0xFF)) < 40 && std::abs(int(px[1]) - int((teal >> 8) & 0xFF)) < 40 &&
         std::abs(int(px[0]) - int(teal & 0xFF)) < 40;
}

// The ring shows its first fraction at once; a later change travels there from what was shown (its
// builds in between included), and jumps when the desktop turns animations off.
class PlanRingTest : public BotLookTest {
 protected:
  // The plan with item 2 at `status` (item 1 and 3 at work): 2 of 3 open entries active, or all 3.
  void setItemTwo(const std::string& status, int64_t revision, bool settled = true) {
    const double now = state->pins().planNow();
    Json groups = Json::array({Json{{"id", 1}, {"title", "Giao diện"}}, Json{{"id", 2}, {"title", "Máy chủ"}}});
    Json items = Json::array({Json{{"id", 1}, {"group", 1}, {"title", "Vẽ thanh ghim"}, {"status", "doing"},
                                   {"started_at", now - 300}},
                              Json{{"id", 2}, {"group", 1}, {"title", "Bảng kế hoạch"}, {"status", status}},
                              Json{{"id", 3}, {"group", 2}, {"title", "Đo tải"}, {"status", "doing"},
                                   {"started_at", now - 60}}});
    const Json plan{{"v", 1}, {"plan_id", "ab12cd34"}, {"revision", revision}, {"groups", groups}, {"items", items}};
    // A reload of the pin bar (the screen asks again when it connects) answers the same plan.
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/chats/" + std::to_string(bot) + "/pinbar", .times = 0,
                         .body = Json{{"pins", Json{{"total", 0}, {"etag", "e0"}, {"pins", Json::array()}}}, {"plan", plan}}});
    state->events().onEvent(Json{{"type", "plan"}, {"bot_id", bot}, {"plan", plan}});
    if (settled) pump();
  }
  Gtk::Widget& ring() { return *key("plan-ring"); }
};

TEST_P(PlanRingTest, TheRingTravelsToANewFraction) {
  open(bot);
  ASSERT_TRUE(settle([&] { return state->pins().pinBars().contains(bot); }));
  setItemTwo("pending", 1);
  ASSERT_TRUE(settle([&] { return shows("plan-ring"); }));
  EXPECT_TRUE(ringLitAt(ring(), 0.6)) << "the first fraction (2 of 3) shows at once";
  EXPECT_FALSE(ringLitAt(ring(), 0.95));

  // Right after the change, before any frame: the rebuilt ring still shows what was on screen.
  setItemTwo("doing", 2, false);
  relayout(window);
  EXPECT_TRUE(ringLitAt(ring(), 0.6));
  EXPECT_FALSE(ringLitAt(ring(), 0.72)) << "the ring jumped to its new fraction";
  // Another build on the way goes on from what is shown, and the ring comes to the whole circle.
  state->notifyListeners();
  relayout(window);
  EXPECT_FALSE(ringLitAt(ring(), 0.95)) << "a build on the way restarted the ring at its end";
  ASSERT_TRUE(settle([&] { return ringLitAt(ring(), 0.95); }, 0ms, 3000ms)) << "the ring reaches the whole circle";
  saveScreenshot(window, shot("bot-plan-ring"));

  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  setItemTwo("pending", 3, false);
  relayout(window);
  EXPECT_FALSE(ringLitAt(ring(), 0.72)) << "with animations off the ring jumps";
  EXPECT_TRUE(ringLitAt(ring(), 0.6));
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, PlanRingTest, kLooks);

// Folding a section turns its chevron a quarter turn back over a short while, and unfolding turns it
// upright again; with animations off it turns at once.
class ChevronTest : public BotLookTest {
 protected:
  std::vector<unsigned char> chevron() { return drawn(*key("plan-chev-1")); }
  void fold(bool collapsed) {
    state->pins().setPlanCollapsed(bot, "1", collapsed);
    ASSERT_TRUE(settle([&] { return shows("plan-item-1") != collapsed; }, 1000ms));
  }
};

TEST_P(ChevronTest, AFoldTurnsTheChevron) {
  openPanelWithPlan();
  const std::vector<unsigned char> open = chevron();
  // The still pictures, with animations off.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  fold(true);
  const std::vector<unsigned char> folded = chevron();
  EXPECT_NE(folded, open) << "a folded section's chevron is turned";
  fold(false);
  EXPECT_EQ(chevron(), open) << "with animations off it turns at once";
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;

  for (bool collapsed : {true, false}) {
    SCOPED_TRACE(collapsed ? "folding" : "unfolding");
    const std::vector<unsigned char>& from = collapsed ? open : folded;
    const std::vector<unsigned char>& to = collapsed ? folded : open;
    // Right after the change, before any frame: the rebuilt chevron starts from where it was.
    state->pins().setPlanCollapsed(bot, "1", collapsed);
    relayout(window);
    EXPECT_EQ(chevron(), from) << "the chevron jumped";
    ASSERT_TRUE(settle([&] { return chevron() == to; }, 0ms, 3000ms)) << "the chevron ends turned";
  }
  fold(true);
  finishMotion();
  saveScreenshot(window, shot("bot-plan-chevron"));
}

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, ChevronTest, kLooks);

}  // namespace
}  // namespace plimo::testing
