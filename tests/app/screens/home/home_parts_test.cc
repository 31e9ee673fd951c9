// The home screen's small pieces in the real root view: the section faces with their badges and
// labels, the Back interceptor and the section visibility flag, and the update bar's taps.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdexcept>
#include <string>

#include "app/appearance/plimo_palette.h"
#include "app/async/deferred.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_tab_bar.h"
#include "app/screens/home/section_frame.h"
#include "app/screens/home/update_bar.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/gtk/top_notice_text.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

class HomePartsTest : public RootFixture {
 protected:
  HomePartsTest() { setCurrentLanguage("vi"); }

  // Presses `button` of the pointer on the middle of `widget`, through the X server.
  void pressOn(Gtk::Widget& widget, unsigned button) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    clickAt(window, x, y, button);
    pump();
  }
  std::string noticeText() { return topNoticeText(*root); }
};

std::string accessibleName(Gtk::Widget& widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget.gobj()));
  return name != nullptr ? name : "";
}

// ---- Section faces -------------------------------------------------------------------------------

TEST_F(HomePartsTest, AFaceShowsItsCountAsABadgeAndReadsTheWholeCount) {
  struct Case {
    HomeTab tab;
    int64_t count;
    bool muted;
    const char* badge;
    const char* label;
    const char* colour;  // "muted", "calls", or "" for the accent
  };
  const Case cases[] = {
      {HomeTab::people, 0, false, "", "Trò chuyện", ""},
      {HomeTab::people, 1, false, "1", "Trò chuyện, 1 tin chưa đọc", ""},
      {HomeTab::bot, 150, false, "99+", "Bot, 150 tin chưa đọc", ""},
      {HomeTab::people, 3, true, "3", "Trò chuyện, 3 tin chưa đọc", "muted"},
      // Calls are always rose, whatever the muted flag.
      {HomeTab::calls, 2, true, "2", "Cuộc gọi, 2 cuộc gọi nhỡ", "calls"},
  };
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  std::vector<std::unique_ptr<HomeTabFace>> faces;
  for (const Case& c : cases) {
    faces.push_back(
        std::make_unique<HomeTabFace>(HomeTabFace::Inputs{.tab = c.tab, .badge = TabBadge{c.count, c.muted}}, [] {}));
    page->pack_start(*faces.back(), Gtk::PACK_EXPAND_WIDGET);
  }
  page->show_all();
  pushPage(std::move(page));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    HomeTabFace& face = *faces[i];
    EXPECT_EQ(face.shownBadge(), c.badge);
    EXPECT_EQ(accessibleName(face), c.label);
    auto* badge = dynamic_cast<UnreadBadge*>(findByKey(face, "home-tab-unread-" + std::string(homeTabName(c.tab))));
    ASSERT_NE(badge, nullptr);
    // The lists' badge colours: the accent fill, the muted badge colour, rose for missed calls.
    const PlimoPalette& palette = PlimoPalette::current();
    const std::string colour = c.colour;
    EXPECT_EQ(badge->fill(), colour == "calls"   ? palette.rose
                             : colour == "muted" ? palette::tone(0xFF4B5675, 0xFF6B7079)
                                                 : palette.tealFill);
  }
  saveScreenshot(window, "home-tab-faces");

  // The badge follows new inputs; a count of 0 removes it and its words.
  faces[1]->setBadge(TabBadge{0, false});
  EXPECT_EQ(faces[1]->shownBadge(), "");
  EXPECT_EQ(accessibleName(*faces[1]), "Trò chuyện");
}

TEST_F(HomePartsTest, ATapAsksForTheSectionAndOnlyTheRailFormTakesARightClick) {
  int taps = 0;
  int secondary = 0;
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  HomeTabBar bar(HomeTab::bot, {}, [&](HomeTab tab) {
    ++taps;
    EXPECT_EQ(tab, HomeTab::people);
  });
  HomeTabFace rail(
      HomeTabFace::Inputs{.tab = HomeTab::calls, .compact = true}, [] {}, [&] { ++secondary; });
  page->pack_start(bar, Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(rail, Gtk::PACK_SHRINK);
  page->show_all();
  pushPage(std::move(page));

  HomeTabFace& people = bar.face(HomeTab::people);
  people.clicked();
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(people.get_active()) << "the face shows the section state, not the press";
  bar.update(HomeTab::people, {});
  EXPECT_TRUE(people.get_active());
  EXPECT_FALSE(bar.face(HomeTab::bot).get_active());

  pressOn(people, 3);
  EXPECT_EQ(taps, 1) << "the bar form has no right-click action";
  pressOn(rail, 3);
  EXPECT_EQ(secondary, 1);
}

// ---- Back interceptor and visibility --------------------------------------------------------------

TEST_F(HomePartsTest, BackClearsOnlyWhileActiveAndItsSectionIsShown) {
  EXPECT_TRUE(TabVisible::of(window)) << "without a flag above, a view counts as shown";
  int backs = 0;
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Label search("tìm");
  ClearOnBack clear(search, /*active=*/true, [&] { ++backs; });
  TabVisible section(clear, /*visible=*/false);
  page->pack_start(section, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  pushPage(std::move(page));
  ASSERT_EQ(navigator().depth(), 2u);

  struct Case {
    bool visible;
    bool active;
    bool intercepts;
  };
  for (const Case& c : std::vector<Case>{{false, true, false}, {true, true, true}, {true, false, false}}) {
    SCOPED_TRACE(std::to_string(c.visible) + std::to_string(c.active));
    section.setVisible(c.visible);
    clear.setActive(c.active);
    EXPECT_FALSE(TabVisible::of(search) != c.visible);
    EXPECT_EQ(clear.intercepts(), c.intercepts);
  }
  section.setVisible(true);
  clear.setActive(true);
  EXPECT_TRUE(navigator().maybePop());
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(navigator().depth(), 2u) << "the refused Back keeps the page";
  clear.setActive(false);
  EXPECT_TRUE(navigator().maybePop());
  EXPECT_EQ(backs, 1);
  turn();
  clock.advance(std::chrono::milliseconds(400));
  waitFor([&] { return navigator().depth() == 1; }, &clock);
  // The page is gone with everything on it: Back is plain again.
  EXPECT_FALSE(navigator().maybePop());
}

// ---- Update bar ----------------------------------------------------------------------------------

TEST_F(HomePartsTest, TheUpdateBarStartsOnceShowsItsProgressAndReportsAFailure) {
  MenuGuard guard(clock);
  toolkit::MenuController menu;
  guard.watch(menu);
  int calls = 0;
  async::Deferred<void> pending;
  bool fail = false;
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  Gtk::Button opener("☰");
  page->pack_start(*guard.anchor(menu, std::make_unique<Gtk::Label>("mục"), opener), Gtk::PACK_SHRINK);
  UpdateBar bar(
      guard, clock,
      [&]() -> async::Task<void> {
        ++calls;
        if (fail) throw std::runtime_error("mất mạng");
        co_await pending.wait();
      },
      UpdateBarInputs{.version = "0.0.90"});
  page->pack_end(bar, Gtk::PACK_SHRINK);
  page->show_all();
  pushPage(std::move(page));
  Gtk::Button& tap = *dynamic_cast<Gtk::Button*>(findByKey(bar, "update-app"));
  EXPECT_EQ(bar.label(), "Tải bản PLIMO Chat mới");

  // A tap while a menu of the screen is open only closes that menu.
  guard.toggle(menu);
  ASSERT_TRUE(menu.isOpen());
  tap.clicked();
  turn();
  EXPECT_EQ(calls, 0);
  guard.closeAll();
  turn();

  tap.clicked();
  EXPECT_EQ(bar.label(), "Đang mở trang tải…");
  turn();
  EXPECT_EQ(calls, 1);
  tap.clicked();
  turn();
  EXPECT_EQ(calls, 1) << "a busy bar takes no taps";
  saveScreenshot(window, "home-update-bar-busy");
  pending.resolve();
  turn();
  EXPECT_FALSE(bar.starting());
  EXPECT_EQ(bar.label(), "Tải bản PLIMO Chat mới");

  fail = true;
  tap.clicked();
  turn();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(bar.starting());
  EXPECT_TRUE(waitFor([&] { return noticeText() == "Không cập nhật được: mất mạng"; }, &clock)) << noticeText();

  // Installing, set by the state, shows the spinner's text and takes no taps.
  bar.setInputs(UpdateBarInputs{.downloaded = true, .installing = true, .version = "0.0.90"});
  EXPECT_EQ(bar.label(), "Đang cài · PLIMO Chat sẽ tự mở lại");
  tap.clicked();
  turn();
  EXPECT_EQ(calls, 2);
  bar.setInputs(UpdateBarInputs{.progress = 0.42, .version = "0.0.90"});
  EXPECT_EQ(bar.label(), "Đang tải bản 0.0.90… 42%");
  // Assistive technology reads the button as its text, not as the icon's ligature.
  EXPECT_EQ(tap.get_accessible()->get_name(), "Đang tải bản 0.0.90… 42%");
  saveScreenshot(window, "home-update-bar-downloading");

  // A failed download says why under the label until a download runs again.
  const std::string why = "Không tải được bản mới: SHA-256 khác: 0123abcd";
  Gtk::Label& problem = *dynamic_cast<Gtk::Label*>(findByKey(bar, "update-error"));
  EXPECT_FALSE(problem.get_visible());
  bar.setInputs(UpdateBarInputs{.version = "0.0.90", .error = why});
  EXPECT_TRUE(problem.get_visible());
  EXPECT_EQ(problem.get_text(), why);
  EXPECT_EQ(bar.label(), "Tải bản PLIMO Chat mới");
  saveScreenshot(window, "home-update-bar-failed");
  bar.setInputs(UpdateBarInputs{.progress = 0.1, .version = "0.0.90", .error = why});
  EXPECT_FALSE(problem.get_visible());
}

}  // namespace
}  // namespace plimo::testing
