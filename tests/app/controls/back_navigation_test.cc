// Back on the desktop, through the real root view: Escape and the mouse's Back button close an open
// menu and nothing else, and only the next one goes back; a popup on top takes Escape itself; a
// screen's in-page step takes the first Back; a route with a menu open or closing refuses a pop.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include <memory>
#include <string>
#include <vector>

#include "app/controls/back_history_scope.h"
#include "app/controls/desktop_back_navigation.h"
#include "app/controls/menu_guard.h"
#include "tests/app/controls/root_fixture.h"
#include "toolkit/control_key.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

// A screen with one guarded menu under an opener button, and a search field whose text Escape
// clears when the screen asks for it.
class MenuScreen : public Gtk::Box {
 public:
  MenuScreen(async::Clock& clock, bool clearsText) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), guard(clock) {
    toolkit::setControlKey(opener, "menu-opener");
    toolkit::setControlKey(search, "search");
    opener.signal_clicked().connect([this] { guard.toggle(menu); });
    auto item = std::make_unique<Gtk::Button>("Đổi tên");
    toolkit::setControlKey(*item, "menu-rename");
    auto* anchor = guard.anchor(menu, std::move(item), opener);
    anchor->set_halign(Gtk::ALIGN_START);
    column.pack_start(*anchor, Gtk::PACK_SHRINK);
    column.pack_start(search, Gtk::PACK_SHRINK);
    std::function<bool()> clear;
    if (clearsText) {
      clear = [this] {
        const bool had = !search.get_text().empty();
        search.set_text("");
        return had;
      };
    }
    pack_start(*guard.keepsRoute(*guard.escapeCloses(column, clear)), Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
  MenuGuard guard;
  toolkit::MenuController menu;
  Gtk::Button opener{"☰"};
  Gtk::Entry search;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
};

class BackNavigationTest : public RootFixture {
 protected:
  MenuScreen& pushMenuScreen(bool clearsText = false) {
    return pushPage(std::make_unique<MenuScreen>(clock, clearsText));
  }
};

TEST_F(BackNavigationTest, EscapeWithAMenuOpenClosesOnlyTheMenuAndTheNextEscapeGoesBack) {
  MenuScreen& screen = pushMenuScreen();
  click(screen.opener);
  ASSERT_TRUE(screen.menu.isOpen());
  saveScreenshot(window, "back-menu-open");

  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(screen.menu.isOpen());
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_FALSE(screen.guard.settled()) << "closing lasts until the loop turned";

  // Still in the turn of the close: the route refuses the pop.
  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(navigator().depth(), 2u);

  turn();
  EXPECT_TRUE(screen.guard.settled());
  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(navigator().depth(), 1u) << "the next Escape goes back";
}

// After the turn in which a menu opened, the focus is on the screen's Escape region, wherever it was,
// so Escape reaches the guard.
TEST_F(BackNavigationTest, AnOpenMenuPullsTheFocusToTheScreensEscapeRegion) {
  MenuScreen& screen = pushMenuScreen();
  screen.search.grab_focus();
  screen.guard.toggle(screen.menu);
  ASSERT_TRUE(screen.menu.isOpen());
  turn();
  Gtk::Widget* focus = window.get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->get_name(), "menu-guard-escape");
  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(screen.menu.isOpen());
  EXPECT_EQ(navigator().depth(), 2u);
}

TEST_F(BackNavigationTest, TheMouseBackButtonClosesAMenuFirstThenGoesBack) {
  MenuScreen& screen = pushMenuScreen();
  click(screen.opener);
  ASSERT_TRUE(screen.menu.isOpen());
  clickAt(window, kWidth / 2, kHeight / 2, 8);
  EXPECT_FALSE(screen.menu.isOpen());
  EXPECT_EQ(navigator().depth(), 2u);
  turn();
  clickAt(window, kWidth / 2, kHeight / 2, 8);
  EXPECT_EQ(navigator().depth(), 1u);
}

TEST_F(BackNavigationTest, ARoutePopWhileAMenuIsOpenIsRefusedAndClosesTheMenu) {
  MenuScreen& screen = pushMenuScreen();
  screen.guard.toggle(screen.menu);
  ASSERT_TRUE(screen.menu.isOpen());
  EXPECT_TRUE(navigator().maybePop());
  EXPECT_FALSE(screen.menu.isOpen());
  EXPECT_EQ(navigator().depth(), 2u);
  auto* route = static_cast<toolkit::PageRoute*>(navigator().top());
  EXPECT_FALSE(route->canSwipe()) << "a page whose menu is closing is not swiped";
  turn();
  EXPECT_TRUE(route->canSwipe());
  EXPECT_TRUE(navigator().maybePop());
  EXPECT_EQ(navigator().depth(), 1u);
}

TEST_F(BackNavigationTest, APopupOnTopTakesEscapeItselfAndThePageStays) {
  pushMenuScreen();
  auto content = std::make_unique<Gtk::Button>("OK");
  content->set_size_request(200, 100);
  navigator().push(std::make_unique<toolkit::PopupRoute>(std::move(content)), false);
  pump();
  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(navigator().depth(), 2u) << "the popup went, the page stayed";
  EXPECT_FALSE(navigator().top()->isPopup());
}

TEST_F(BackNavigationTest, TheMouseBackButtonOnAPopupPopsThePopupOnly) {
  MenuScreen& screen = pushMenuScreen();
  auto content = std::make_unique<Gtk::Button>("OK");
  content->set_size_request(200, 100);
  navigator().push(std::make_unique<toolkit::PopupRoute>(std::move(content)), false);
  pump();
  clickAt(window, 20, 20, 8);
  EXPECT_TRUE(waitFor([&] { return !navigator().top()->isPopup(); }));
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_EQ(navigator().top(), toolkit::Route::of(screen));
}

// While a menu is open, a press on a covered control only closes the menu.
TEST_F(BackNavigationTest, ACoveredControlTakesNoPressWhileAMenuIsOpen) {
  MenuScreen& screen = pushMenuScreen();
  Gtk::Entry field;
  Gtk::Widget* covered = screen.guard.covers(field);
  screen.column.pack_start(*covered, Gtk::PACK_SHRINK);
  covered->show_all();
  pump();
  Gtk::Widget* barrier = findByKey(screen, "menu-guard-barrier");
  ASSERT_NE(barrier, nullptr);
  EXPECT_FALSE(barrier->get_visible());

  screen.guard.toggle(screen.menu);
  EXPECT_TRUE(barrier->get_visible());
  click(field);
  EXPECT_FALSE(screen.menu.isOpen());
  EXPECT_FALSE(field.is_focus()) << "the press only closed the menu";
  turn();
  EXPECT_FALSE(barrier->get_visible());
  click(field);
  EXPECT_TRUE(field.is_focus());
}

TEST_F(BackNavigationTest, AnActiveInPageStepTakesTheFirstBackAndKeepsThePage) {
  int stepsBack = 0;
  auto body = std::make_unique<Gtk::Label>("tìm kiếm");
  auto scope = std::make_unique<BackHistoryScope>(*Gtk::manage(body.release()), true, [&] { ++stepsBack; });
  BackHistoryScope& raw = pushPage(std::move(scope));
  auto* route = static_cast<toolkit::PageRoute*>(navigator().top());
  EXPECT_FALSE(route->canSwipe());

  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(stepsBack, 1);
  EXPECT_EQ(navigator().depth(), 2u);
  EXPECT_TRUE(route->canSwipe()) << "the step is used up";

  // Active again, then given up: the Back goes to the page and the callback stays silent.
  raw.setActive(false);
  raw.setActive(true);
  raw.setActive(false);
  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(stepsBack, 1);
  EXPECT_EQ(navigator().depth(), 1u);
}

TEST_F(BackNavigationTest, EscapeWithNoMenuClearsTheSearchWhenTheScreenAsksElseGoesBack) {
  struct Case {
    bool clears;
    const char* text;
  };
  // A screen that clears its search but has no text entered lets Escape go back.
  for (const Case c : {Case{true, "an"}, Case{false, "an"}, Case{true, ""}}) {
    const bool clears = c.clears && *c.text != '\0';
    SCOPED_TRACE(::testing::Message() << c.clears << " '" << c.text << "'");
    MenuScreen& screen = pushMenuScreen(c.clears);
    screen.search.set_text(c.text);
    screen.search.grab_focus();
    pressKey(window, GDK_KEY_Escape);
    if (clears) {
      EXPECT_EQ(screen.search.get_text(), "");
      EXPECT_EQ(navigator().depth(), 2u);
      navigator().pop();
    } else {
      EXPECT_EQ(navigator().depth(), 1u);
    }
    turn();
  }
}

// The regions that hold the focus for Escape (the root's, the page's frame, a guard's) are not
// stops of keyboard traversal: Tab goes on into the page's controls.
TEST_F(BackNavigationTest, TabMovesThroughThePagesControlsNotTheRegionsAroundThem) {
  MenuScreen& screen = pushMenuScreen();
  std::vector<std::string> visited;
  for (int i = 0; i < 2; ++i) {
    pressKey(window, GDK_KEY_Tab);
    Gtk::Widget* focus = window.get_focus();
    visited.push_back(focus != nullptr ? focus->get_name() : "none");
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"menu-opener", "search"}));
  EXPECT_TRUE(screen.search.is_focus());
  // Escape from the field still reaches Back.
  pressKey(window, GDK_KEY_Escape);
  EXPECT_EQ(navigator().depth(), 1u);
}

// A host that uses Escape first (the voice chat) is asked before Back: Escape goes back only when
// the host passed that very press on, and a press the host used never goes back as well.
TEST(DesktopBackRegistrationTest, EscapeGoesBackOnlyWhenTheRegisteredHostPassedItOn) {
  initGtk();
  struct Case {
    bool registered;
    bool hostCallsHandler;
    bool voiceChatOwnsEscape;
    int backs;
  };
  const Case cases[] = {
      {false, false, false, 1},  // no host: Escape is Back
      {true, true, false, 1},    // the host passed the press on
      {true, true, true, 0},     // the voice chat took it (minimised its panel)
      {true, false, false, 0},   // the host never saw this press
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.registered << c.hostCallsHandler << c.voiceChatOwnsEscape);
    int backs = 0;
    int removed = 0;
    DesktopBackNavigation::EscapeHandler handler;
    Gtk::Label content("trang");
    DesktopBackNavigation::Inputs inputs;
    inputs.back = [&] { ++backs; };
    if (c.registered) {
      inputs.registerEscape = [&](Gtk::Widget&, DesktopBackNavigation::EscapeHandler h) {
        handler = std::move(h);
        return std::function<void()>([&] { ++removed; });
      };
    }
    inputs.voiceChatOwnsEscape = [&] { return c.voiceChatOwnsEscape; };
    inputs.popupOnTop = [] { return false; };
    {
      Gtk::Window window;
      DesktopBackNavigation back(content, inputs);
      window.add(back);
      window.show_all();
      ASSERT_TRUE(waitFor([&] { return window.get_mapped(); }));
      EXPECT_TRUE(back.is_focus()) << "it holds the focus when nothing else does";
      if (c.hostCallsHandler) {
        // The host sees each press first, as the voice chat's key handler does.
        window.signal_key_press_event().connect(
            [&](GdkEventKey* event) {
              if (handler) EXPECT_FALSE(handler(*event));
              return false;
            },
            false);
      }
      pressKey(window, GDK_KEY_Escape);
      EXPECT_EQ(backs, c.backs);
      window.remove();
    }
    EXPECT_EQ(removed, c.registered ? 1 : 0) << "the registration goes with the view";
  }
}

// The guard's rules on its own: one menu at a time, presses while open only close, and the
// application's Back closes only menus of guards whose Escape region is on screen.
TEST_F(BackNavigationTest, AGuardKeepsOneMenuOpenAndItsActionsWaitForItToClose) {
  MenuScreen& screen = pushMenuScreen();
  toolkit::MenuController second;
  Gtk::Button secondOpener("⋮");
  auto* anchor = screen.guard.anchor(second, std::make_unique<Gtk::Label>("thêm"), secondOpener);
  screen.column.pack_start(*anchor, Gtk::PACK_SHRINK);
  anchor->show_all();
  pump();

  EXPECT_FALSE(MenuGuard::closeOpenMenus()) << "nothing open";
  screen.guard.toggle(screen.menu);
  screen.guard.toggle(second);
  EXPECT_TRUE(screen.menu.isOpen());
  EXPECT_FALSE(second.isOpen()) << "a second menu never opens over the first";

  int runs = 0;
  auto action = screen.guard.unlessOpen([&] { ++runs; });
  action();
  EXPECT_EQ(runs, 0);

  // A guard without an Escape region on screen is not the application's to close.
  MenuGuard loose(clock);
  toolkit::MenuController looseMenu;
  Gtk::Button looseOpener("x");
  auto* looseAnchor = loose.anchor(looseMenu, std::make_unique<Gtk::Label>("y"), looseOpener);
  screen.column.pack_start(*looseAnchor, Gtk::PACK_SHRINK);
  looseAnchor->show_all();
  EXPECT_TRUE(MenuGuard::closeOpenMenus());
  EXPECT_FALSE(screen.menu.isOpen());
  looseMenu.open();
  EXPECT_FALSE(MenuGuard::closeOpenMenus());
  EXPECT_TRUE(looseMenu.isOpen());
  looseMenu.close();
  turn();
  action();
  EXPECT_EQ(runs, 1);
  screen.guard.forget(second);
}

}  // namespace
}  // namespace plimo::testing
