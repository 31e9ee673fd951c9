// The job detail: its texts (kind, estimate lines, durations, the copied counts), the card's parts by
// what the job reports, and the popover that follows a running job in the app state.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/bottom_sheet.h"
#include "app/localisation/localisation.h"
#include "app/message_list/token_format.h"
#include "app/screens/chat/bot/job_detail.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"
#include "app/state/pins/pins_state.h"

namespace plimo::testing {
namespace {

using chat::JobFacts;

// A whole number of minutes that a double holds exactly, so the casts to int64_t lose nothing and
// the offsets in the tests, such as now - 301, are exact ages in seconds.
constexpr double kNow = 1'800'000'000;

// Fills only the mode and the time the estimate was made. The other fields keep their defaults, so
// a test that needs a likely finish sets c itself.
JobEta eta(const std::string& mode, int64_t at) {
  JobEta e;
  e.mode = mode;
  e.at = at;
  return e;
}

// Seconds are cut, not rounded: 3659 is one hour and 59 s and still reads as one hour, with no "0
// minutes" after it, while 3660 adds the first minute. A negative duration reads like one below 60
// s. The second argument picks the short unit.
TEST(JobDetailText, DurationsInWholeMinutes) {
  setCurrentLanguage("vi");
  EXPECT_EQ(chat::jobEtaDuration(59), "dưới 1 phút");
  EXPECT_EQ(chat::jobEtaDuration(59, true), "< 1 ph");
  EXPECT_EQ(chat::jobEtaDuration(-5), "dưới 1 phút");
  EXPECT_EQ(chat::jobEtaDuration(3600), "1 giờ");
  EXPECT_EQ(chat::jobEtaDuration(3659), "1 giờ");
  EXPECT_EQ(chat::jobEtaDuration(3660), "1 giờ 1 phút");
  EXPECT_EQ(chat::jobEtaDuration(3660, true), "1 giờ 1 ph");
}

TEST(JobDetailText, EstimateLinesByModeAndAge) {
  setCurrentLanguage("vi");
  const int64_t now = static_cast<int64_t>(kNow);
  const std::string disclaimer = "Là khoảng, không phải số chắc.";
  // Stale after 300 s: only the running text.
  EXPECT_EQ(chat::jobEtaLines(eta("range", now - 301), now - 600, kNow), std::vector<std::string>{"Đang chạy 10 phút"});
  // Exactly 300 s old still counts as fresh; together with the 301 s case above this pins the
  // limit from both sides.
  JobEta soon = eta("range", now - 300);
  // The wording changes 300 s before the likely finish: 299 s ahead is nearly done, 300 s ahead
  // gets a clock time.
  soon.c = now + 299;
  EXPECT_EQ(chat::jobEtaLines(soon, std::nullopt, kNow), (std::vector<std::string>{"sắp xong", disclaimer}));
  soon.c = now - 10;
  EXPECT_EQ(chat::jobEtaLines(soon, std::nullopt, kNow).front(), "sắp xong") << "a likely finish in the past";
  soon.c = now + 300;
  // rfind with position 0 tests for a prefix; the time that follows it is left unchecked.
  EXPECT_EQ(chat::jobEtaLines(soon, std::nullopt, kNow).front().rfind("Dự kiến xong khoảng ", 0), 0u);
  EXPECT_EQ(chat::jobEtaLines(eta("wait", now), std::nullopt, kNow),
            (std::vector<std::string>{"Đang chờ · ~dưới 1 phút", disclaimer}));
  // No start time is passed, so the running line has no duration, unlike the 10 minutes that now -
  // 600 gave above.
  EXPECT_EQ(chat::jobEtaLines(eta("late", now), std::nullopt, kNow),
            (std::vector<std::string>{"Lâu hơn thường lệ", "Đang chạy", disclaimer}));
  EXPECT_EQ(chat::jobEtaLines(eta("run", now), std::nullopt, kNow),
            (std::vector<std::string>{"Đang chạy", "chưa đủ việc giống để đoán giờ"}))
      << "no disclaimer for a job without an estimate";
  // A start time alone gives no lines; without an estimate the list stays empty.
  EXPECT_TRUE(chat::jobEtaLines(std::nullopt, now, kNow).empty());
  // Tomorrow and later days.
  EXPECT_EQ(chat::jobEtaTime(now + 86400 * 2, kNow).size(), std::string("03/04/2027 14:05").size());
}

TEST(JobDetailText, KindAndCopiedCounts) {
  setCurrentLanguage("vi");
  // With an empty kind the family decides: "gpt" gives codex, "grok" gives command. A kind that is
  // set wins over the family, as the third line shows.
  EXPECT_EQ(chat::jobKind(JobFacts{.kind = "", .fam = "gpt"}), "codex");
  EXPECT_EQ(chat::jobKind(JobFacts{.kind = "", .fam = "grok"}), "command");
  EXPECT_EQ(chat::jobKind(JobFacts{.kind = "claude", .fam = "gpt"}), "claude");
  // The cached 1000 are part of the 1200 going in, so they are not added again: the total is 1200
  // + 300 = 1500 and the new part 1200 - 1000 = 200.
  JobTokens t{.i = 1200, .o = 300, .cr = 1000, .r = 0};
  const std::string copied = chat::jobCountsText(JobFacts{.id = "j1", .title = "Vẽ", .model = "m", .tok = t});
  EXPECT_EQ(copied, "j1 · Vẽ · m\nTổng: " + message_list::tokenText(1500) + " token (1500)\n↑ Vào: 1200; ↓ Ra: 300\nmới: 200; đọc cache: 1000; suy nghĩ: 0");
}

TEST(JobDetailText, TheWideCardStandsBesideThePointInsideTheOverlay) {
  struct Case {
    double x, y;
    int naturalHeight;
    int left, top, height;
  };
  // Columns are the point, the natural height, then the expected left, top and height. At x 1100
  // the right side would end at 1100 + 12 + 390 = 1502, past 1200, so the card goes left to 1100 -
  // 12 - 390 = 698. At y 760 centring gives 660, but the lowest top is 800 - 12 - 200 = 588.
  const Case cases[] = {
      {100, 300, 200, 112, 200, 200},   // right of the point, centred on it
      {1100, 300, 200, 698, 200, 200},  // near the right edge: left of the point
      {100, 760, 200, 112, 588, 200},   // near the bottom: 12 px above the bottom edge
      {100, 10, 200, 112, 12, 200},     // near the top
      {200, 300, 900, 212, 12, 776},    // taller than the overlay: at most its height less 24
      {300, 300, 100, 12, 250, 100},    // no room on either side: kept 12 px from the left edge
  };
  for (const Case& c : cases) {
    // An x of 300 marks the narrow row: in 400 px neither 300 + 12 + 390 nor 300 - 12 - 390 fits.
    // Another row with that x would get the narrow overlay too.
    const int width = c.x == 300 ? 400 : 1200;
    const Gdk::Rectangle r = chat::jobDetailPlace(c.x, c.y, width, 800, c.naturalHeight);
    EXPECT_EQ(r.get_width(), 390);
    EXPECT_EQ(r.get_x(), c.left) << c.x << "," << c.y;
    EXPECT_EQ(r.get_y(), c.top) << c.x << "," << c.y;
    EXPECT_EQ(r.get_height(), c.height) << c.x << "," << c.y;
  }
}

// GTK is started once for the suite, before the first fixture object exists, because the theme
// member is already constructed by the time SetUp runs.
class JobDetailTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }
  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
  }
  std::string label(Gtk::Widget& root, const std::string& key) {
    auto* l = dynamic_cast<Gtk::Label*>(findByKey(root, key));
    return l == nullptr ? "<none>" : std::string(l->get_text());
  }
  DarkTheme theme;
};

TEST_F(JobDetailTest, TheCardShowsWhatTheJobReports) {
  const int64_t now = static_cast<int64_t>(kNow);
  chat::JobDetail none(JobFacts{.id = "j1", .title = "Chạy lệnh", .kind = "claude", .startedAt = now - 120}, kNow, {}, {});
  EXPECT_EQ(findByKey(none, "job-detail-copy"), nullptr) << "no tokens, nothing to copy";
  EXPECT_EQ(label(none, "job-detail-kind"), "Claude j1 · chạy 2 phút");

  // 59 s is the last age that reads as just updated; the 119 s below is cut to one minute.
  JobTokens t{.i = 100, .o = 20, .at = now - 59};
  chat::JobDetail fresh(JobFacts{.id = "j2", .title = "Vẽ", .tok = t}, kNow, [] {}, {});
  EXPECT_EQ(label(fresh, "job-detail-fresh"), "vừa cập nhật");
  EXPECT_NE(findByKey(fresh, "job-detail-plan"), nullptr);
  t.at = now - 119;
  chat::JobDetail older(JobFacts{.id = "j2", .title = "Vẽ", .tok = t}, kNow, {}, {});
  EXPECT_EQ(label(older, "job-detail-fresh"), "cập nhật 1 phút trước");

  // The job still carries tokens and an estimate made this second, so it is the end time that
  // takes both parts away.
  JobFacts ended{.id = "j3", .title = "Xong", .tok = t, .eta = eta("range", now), .startedAt = now - 75, .endedAt = now};
  chat::JobDetail done(ended, kNow, {}, {});
  EXPECT_EQ(findByKey(done, "job-eta"), nullptr) << "no estimate once ended";
  EXPECT_EQ(findByKey(done, "job-detail-fresh"), nullptr);
}

TEST_F(JobDetailTest, ThePopoverFollowsTheRunningJobAndCloses) {
  Gtk::Window window;
  window.set_default_size(900, 600);
  Gtk::Button anchor("job");
  anchor.set_halign(Gtk::ALIGN_START);
  anchor.set_valign(Gtk::ALIGN_CENTER);
  window.add(anchor);
  window.show_all();
  pump();
  WorkJob job{.title = "Vẽ bảng", .id = std::string("j1")};
  // showJobDetail is given no time, so the stamp comes from the app state's own clock instead of
  // kNow.
  job.tokens = JobTokens{.i = 500, .o = 0, .at = static_cast<int64_t>(state->pins().planNow())};
  std::optional<WorkJob> live = job;
  // The callback reads the local by reference, so later changes to live reach the popover; live
  // has to outlast it.
  auto close = chat::showJobDetail(anchor, *state, JobFacts{.id = "j1", .title = "Vẽ bảng", .tok = job.tokens},
                                   [&] { return live; });
  pump();
  Gtk::Widget* pop = nullptr;
  // Looks through all toplevels, so the test does not depend on which window holds the popover.
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if ((pop = findByKey(*w, "job-detail-pop")) != nullptr) break;
  }
  ASSERT_NE(pop, nullptr);
  EXPECT_TRUE(pop->get_mapped());
  EXPECT_EQ(label(*pop, "job-detail-total"), "500");
  // Changing the job shows nothing by itself; the card asks the callback again once the state
  // notifies its listeners.
  live->tokens->i = 2500;
  state->notifyListeners();
  pump();
  EXPECT_EQ(label(*pop, "job-detail-total"), message_list::tokenText(2500));
  live.reset();
  state->notifyListeners();
  pump();
  EXPECT_EQ(label(*pop, "job-detail-total"), message_list::tokenText(2500)) << "a job gone from the list keeps its last copy";
  saveScreenshot(window, "job-detail");
  // Closing twice must be harmless, as the caller may still hold the function after the popover
  // has gone.
  close();
  close();
  pump();
  // The key is looked up before pop is used: closing may have destroyed the widget, and the short
  // circuit keeps the old pointer from being read.
  EXPECT_FALSE(pop != nullptr && findByKey(window, "job-detail-pop") != nullptr && pop->get_mapped());
  window.remove();
}

// The detail over a real page: a navigator inside the window's overlay host, the page holding the
// control the detail opens from.
class JobDetailPlaceTest : public JobDetailTest {
 protected:
  // May be called again within a test: the host is added once, while the page and its button are
  // new each time, so an anchor pointer kept from before is stale. The default size counts only
  // until the window is first shown, hence the extra resize, and the new width arrives later,
  // hence the wait.
  void show(int width, int height) {
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    anchor = Gtk::make_managed<Gtk::Button>("job");
    anchor->set_halign(Gtk::ALIGN_START);
    anchor->set_valign(Gtk::ALIGN_CENTER);
    page->pack_start(*anchor, Gtk::PACK_EXPAND_WIDGET);
    navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/false));
    if (host.get_parent() == nullptr) window.add(host);
    window.set_default_size(width, height);
    window.resize(width, height);
    window.show_all();
    pumpUntil([&] { return host.get_allocated_width() == width; });
  }
  // The host is a member that the window does not own, so it is taken out before the members are
  // destroyed.
  void TearDown() override {
    window.remove();
    JobDetailTest::TearDown();
  }
  // Gives up silently after 2000 rounds of at least 1 ms each, so callers check the condition
  // again afterwards.
  void pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      pump();
      clock.drain();
      g_usleep(1000);
    }
    pump();
  }
  // Sets live before opening, since the detail reads the job through it, and returns once either
  // form is mapped. The counts add up to 520.
  std::function<void()> open() {
    // The press came with the pointer over the anchor.
    pointAt(*anchor);
    WorkJob job{.title = "Vẽ bảng", .id = std::string("j1")};
    job.tokens = JobTokens{.i = 500, .o = 20, .at = static_cast<int64_t>(state->pins().planNow())};
    live = job;
    auto close = chat::showJobDetail(*anchor, *state, JobFacts{.id = "j1", .title = "Vẽ bảng", .tok = job.tokens},
                                     [this] { return live; });
    pumpUntil([&] { return sheet() != nullptr || popover() != nullptr; });
    return close;
  }
  // Being mapped is part of the test, so a sheet that is still in the tree but hidden counts as
  // closed.
  Gtk::Widget* sheet() {
    Gtk::Widget* found = findByKey(host, "job-detail-sheet");
    return found != nullptr && found->get_mapped() ? found : nullptr;
  }
  Gtk::Widget* popover() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (Gtk::Widget* found = findByKey(*w, "job-detail-pop"); found != nullptr && found->get_mapped()) return found;
    }
    return nullptr;
  }
  // Hands the event straight to the target, whatever has the focus. The window must be realized,
  // or it has no GdkWindow to put in the event.
  void press(GdkEventType type, guint key, Gtk::Widget& target) {
    GdkEventKey event{};
    event.type = type;
    event.keyval = key;
    event.window = window.get_window()->gobj();
    target.event(reinterpret_cast<GdkEvent*>(&event));
  }
  // The card's top-left corner in the window.
  std::pair<int, int> corner(Gtk::Widget& card) {
    int x = 0, y = 0;
    card.translate_coordinates(window, 0, 0, x, y);
    return {x, y};
  }

  Gtk::Window window;
  // The order of these members matters: the host is built from the navigator, so it must be
  // declared after it, which also destroys it first.
  toolkit::Navigator navigator{clock};
  toolkit::OverlayHost host{clock, navigator};
  Gtk::Button* anchor = nullptr;
  std::optional<WorkJob> live;
};

TEST_F(JobDetailPlaceTest, WideWindowsGetThePopoverNarrowOnesTheSheet) {
  struct Case {
    int width;
    bool sheet;
  };
  // 900 is the narrowest width with a popover. The second round reuses the window, so the first
  // detail must be gone by then.
  for (const Case& c : {Case{900, false}, Case{899, true}}) {
    SCOPED_TRACE(c.width);
    show(c.width, 640);
    auto close = open();
    EXPECT_EQ(sheet() != nullptr, c.sheet);
    EXPECT_EQ(popover() != nullptr, !c.sheet);
    if (!c.sheet) {
      Gtk::Widget& card = *popover();
      int ax = 0, ay = 0;
      anchor->translate_coordinates(window, anchor->get_allocated_width() / 2, anchor->get_allocated_height() / 2, ax, ay);
      EXPECT_EQ(card.get_allocated_width(), 390);
      EXPECT_EQ(corner(card).first, ax + 12) << "beside the anchor";
      EXPECT_NE(findByKey(host, "job-detail-scrim"), nullptr) << "a press beside it closes it";
      saveScreenshot(window, "job-detail-pop");
    }
    if (c.sheet) {
      // Once its slide up has ended.
      clock.advance(std::chrono::milliseconds(180));
      pump();
      Gtk::Widget& card = *sheet();
      EXPECT_LE(card.get_allocated_width(), 600) << "at most 600 wide";
      const auto [x, y] = corner(card);
      EXPECT_EQ(x, (c.width - card.get_allocated_width()) / 2) << "centred";
      EXPECT_EQ(y + card.get_allocated_height(), 640) << "on the bottom edge";
      Gtk::Widget* scrim = findByKey(host, "job-detail-scrim");
      ASSERT_NE(scrim, nullptr);
      EXPECT_EQ(std::string(scrim->get_accessible()->get_name()), "Đóng chi tiết việc");
      // The sheet follows the running job like the popover.
      live->tokens->i = 2500;
      state->notifyListeners();
      pump();
      // 2500 in plus the 20 out that open() set.
      EXPECT_EQ(label(card, "job-detail-total"), message_list::tokenText(2520));
      saveScreenshot(window, "job-detail-sheet");
    }
    close();
    close();
    pumpUntil([&] { return sheet() == nullptr && popover() == nullptr; });
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(popover(), nullptr);
  }
}

TEST_F(JobDetailPlaceTest, TheSheetClosesEveryWayAndBackLeavesThePage) {
  show(600, 640);
  // A second page gives Back something to leave, so a Back that went past the sheet would show as
  // a depth of 1.
  auto pushed = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* second = Gtk::make_managed<Gtk::Button>("job");
  pushed->pack_start(*second, Gtk::PACK_EXPAND_WIDGET);
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(pushed)), false);
  pumpUntil([&] { return second->get_mapped(); });
  anchor = second;
  // Each action looks the sheet up when it runs, because every round opens a new one.
  const std::vector<std::pair<std::string, std::function<void()>>> ends = {
      {"close button", [&] { dynamic_cast<Gtk::Button*>(findByKey(*sheet(), "job-detail-close"))->clicked(); }},
      {"escape", [&] { press(GDK_KEY_PRESS, GDK_KEY_Escape, *sheet()); }},
      {"scrim", [&] {
         const auto [x, y] = corner(*sheet());
         (void)x;
         // Halfway between the window's top and the sheet's top edge, so the click lands on the
         // scrim.
         clickAt(window, 10, y / 2);
       }},
      {"back", [&] { EXPECT_TRUE(navigator.maybePop()); }},
      {"swipe down", [&] {
         const auto [x, y] = corner(*sheet());
         mouseDrag(window, x + sheet()->get_allocated_width() / 2, y + 8, x + sheet()->get_allocated_width() / 2, y + 8 + 90);
       }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    // The button must have the focus before the sheet opens, or there would be nothing to give
    // back at the end of the round.
    second->grab_focus();
    open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_FALSE(second->has_focus()) << "the sheet takes the focus";
    end();
    pumpUntil([&] { return sheet() == nullptr; });
    EXPECT_EQ(sheet(), nullptr);
    // maybePop returns true both for closing the sheet and for leaving the page; the depth tells
    // them apart.
    EXPECT_EQ(navigator.depth(), 2u) << "the page stays";
    EXPECT_TRUE(second->has_focus()) << "the focus goes back to what had it";
  }
  EXPECT_TRUE(navigator.maybePop()) << "a second Back leaves the page";
}

TEST_F(JobDetailPlaceTest, TheSheetSlidesUpUnlessMotionIsReduced) {
  show(600, 640);
  auto settings = Gtk::Settings::get_default();
  for (bool animations : {true, false}) {
    SCOPED_TRACE(animations);
    settings->property_gtk_enable_animations() = animations;
    auto close = open();
    BottomSheet* shown = BottomSheet::current();
    ASSERT_NE(shown, nullptr);
    if (animations) {
      EXPECT_DOUBLE_EQ(shown->rising(), 80) << "starts 80 px below its place";
      // Half of the 180 ms slide. Only the bounds are checked, which leaves the easing free to
      // change.
      clock.advance(std::chrono::milliseconds(90));
      EXPECT_GT(shown->rising(), 0);
      EXPECT_LT(shown->rising(), 80);
      clock.advance(std::chrono::milliseconds(90));
    }
    EXPECT_DOUBLE_EQ(shown->rising(), 0);
    // The offset is zero at once, but the widget's position follows with the next layout.
    pumpUntil([&] { return corner(*sheet()).second + sheet()->get_allocated_height() == 640; });
    EXPECT_EQ(corner(*sheet()).second + sheet()->get_allocated_height(), 640) << "in its place";
    close();
    pumpUntil([&] { return sheet() == nullptr; });
  }
  // The setting is shared by the whole process, so later tests would otherwise run without
  // animations.
  settings->property_gtk_enable_animations() = true;
}

TEST_F(JobDetailPlaceTest, ASwipeWhileTheContentIsScrolledDownKeepsTheSheet) {
  // So low that the card scrolls.
  show(600, 260);
  open();
  ASSERT_NE(sheet(), nullptr);
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(findWidget(*sheet(), [](Gtk::Widget& w) {
    return dynamic_cast<Gtk::ScrolledWindow*>(&w) != nullptr;
  }));
  ASSERT_NE(scroll, nullptr);
  auto adjustment = scroll->get_vadjustment();
  // Without room to scroll, set_value(20) would be clamped to 0 and the swipe below would test the
  // wrong case.
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 0) << "the content is taller than the sheet";
  adjustment->set_value(20);
  BottomSheet* shown = BottomSheet::current();
  ASSERT_NE(shown, nullptr);
  // Longer than the 71 px that close the sheet further down, so only the scroll position can be
  // what keeps it open.
  shown->dragBy(90);
  shown->dragEnd(0);
  pump();
  EXPECT_NE(sheet(), nullptr) << "scrolled down: the swipe is the reader's";
  adjustment->set_value(0);
  shown->dragBy(71);
  shown->dragEnd(0);
  pumpUntil([&] { return sheet() == nullptr; });
  EXPECT_EQ(sheet(), nullptr) << "71 px from the top closes it";
}

}  // namespace
}  // namespace plimo::testing
