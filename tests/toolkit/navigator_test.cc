// The navigator and the overlay host in a real window under Xvfb, on a virtual clock: the slide of a
// pushed and popped page (with screenshots mid-way and at rest), the swipe-back decision, routes that
// refuse to pop, local history entries, popups behind a barrier, menus in the overlay host, and the
// bands of the overlay host.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <any>
#include <chrono>
#include <memory>
#include <string>

#include "app/async/virtual_clock.h"
#include "tests/support/gtk/gtk_warnings.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/control_key.h"
#include "toolkit/menu_anchor.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using toolkit::Navigator;
using toolkit::OverlayHost;
using toolkit::OverlayLayer;
using toolkit::PageRoute;
using toolkit::PopupRoute;
using toolkit::Route;

constexpr int kWidth = 800;
constexpr int kHeight = 500;

// A page painted in one colour with a button in its middle; it tells when it is destroyed.
class ColourPage : public Gtk::Box {
 public:
  ColourPage(const std::string& key, uint32_t colour, bool* destroyed = nullptr)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _colour(colour), _destroyed(destroyed), _button(key) {
    toolkit::setControlKey(*this, key);
    toolkit::setControlKey(_button, key + "-button");
    _button.set_halign(Gtk::ALIGN_CENTER);
    _button.set_valign(Gtk::ALIGN_CENTER);
    _button.signal_clicked().connect([this] { ++clicks; });
    pack_start(_button, Gtk::PACK_EXPAND_WIDGET);
  }
  ~ColourPage() override {
    if (_destroyed != nullptr) *_destroyed = true;
  }
  int clicks = 0;
  Gtk::Button& button() { return _button; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->set_source_rgb(((_colour >> 16) & 0xFF) / 255.0, ((_colour >> 8) & 0xFF) / 255.0, (_colour & 0xFF) / 255.0);
    cr->paint();
    return Gtk::Box::on_draw(cr);
  }

 private:
  uint32_t _colour;
  bool* _destroyed;
  Gtk::Button _button;
};

// Refuses pops while `allow` is false, counting the refusals.
struct Refusal : toolkit::PopEntry {
  bool allow = false;
  int refused = 0;
  bool canPop() const override { return allow; }
  void popInvoked(bool didPop) override { refused += didPop ? 0 : 1; }
};

uint32_t darken(uint32_t colour, double veil) {
  auto channel = [&](int shift) {
    return uint32_t(std::lround(((colour >> shift) & 0xFF) * (1.0 - veil))) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

bool near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

class NavigatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  NavigatorTest() : _navigator(clock), _host(clock, _navigator) {
    _window.set_default_size(kWidth, kHeight);
    _window.add(_host);
    _navigator.push(std::make_unique<PageRoute>(std::make_unique<ColourPage>("home", kBlue)), false);
    _window.show_all();
    EXPECT_TRUE(waitFor([&] { return _window.get_mapped() && _navigator.get_allocated_width() == kWidth; }));
  }
  ~NavigatorTest() override { _window.remove(); }

  ColourPage* pushPage(const std::string& key, uint32_t colour, bool* destroyed = nullptr, bool animated = true) {
    auto page = std::make_unique<ColourPage>(key, colour, destroyed);
    ColourPage* raw = page.get();
    _navigator.push(std::make_unique<PageRoute>(std::move(page)), animated);
    return raw;
  }
  // Where `page` lies across the navigator, as laid out now.
  int pageX(Gtk::Widget& page) {
    relayout(_window);
    int x = 0, y = 0;
    page.translate_coordinates(_navigator, 0, 0, x, y);
    return x;
  }

  static constexpr uint32_t kBlue = 0x2040A0;
  static constexpr uint32_t kOrange = 0xE08020;

  async::VirtualClock clock;
  Navigator _navigator;
  OverlayHost _host;
  Gtk::Window _window;
};

TEST_F(NavigatorTest, APushedPageSlidesInOverTheVeiledPageBelowAndOutAgain) {
  bool gone = false;
  ColourPage* page = pushPage("second", kOrange, &gone);
  auto* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(pageX(*page), kWidth) << "a push starts one page width to the right";

  advance(clock, 150ms);
  const double shown = toolkit::easeOutCubic(0.5);
  EXPECT_NEAR(pageX(*page), (1 - shown) * kWidth, 1);
  EXPECT_NEAR(pageX(*home), -0.3 * kWidth * shown, 1) << "the page below moves left under it";
  saveScreenshot(_window, "navigator-push-midway");
  // Left of the incoming page: the page below under its veil; right of its edge: the new page.
  EXPECT_TRUE(near(pixelAt(_window, 40, 40), darken(kBlue, 0.35 * shown), 4)) << std::hex << pixelAt(_window, 40, 40);
  EXPECT_TRUE(near(pixelAt(_window, kWidth - 40, 40), kOrange));

  advance(clock, 160ms);
  EXPECT_EQ(pageX(*page), 0);
  EXPECT_EQ(_navigator.top(), Route::of(*page));
  saveScreenshot(_window, "navigator-push-rest");
  EXPECT_TRUE(near(pixelAt(_window, 40, 40), kOrange));

  EXPECT_TRUE(_navigator.maybePop());
  EXPECT_EQ(_navigator.depth(), 1u);
  advance(clock, 150ms);
  const double left = toolkit::easeInCubicFlipped(0.5);
  EXPECT_NEAR(pageX(*page), (1 - left) * kWidth, 1) << "on its way out";
  saveScreenshot(_window, "navigator-pop-midway");
  EXPECT_FALSE(gone);
  advance(clock, 200ms);
  EXPECT_TRUE(waitFor([&] { return gone; })) << "dropped once it has left";
  EXPECT_EQ(pageX(*home), 0);
  saveScreenshot(_window, "navigator-pop-rest");
  EXPECT_TRUE(near(pixelAt(_window, 40, 40), kBlue));
}

TEST_F(NavigatorTest, BackNeverPopsTheFirstPage) {
  EXPECT_FALSE(_navigator.maybePop());
  _navigator.pop();
  EXPECT_EQ(_navigator.depth(), 1u);
}

TEST_F(NavigatorTest, ARouteThatRefusesToPopStaysAndIsTold) {
  ColourPage* page = pushPage("form", kOrange, nullptr, false);
  Route* route = Route::of(*page);
  Refusal refusal;
  route->addPopEntry(refusal);
  EXPECT_TRUE(_navigator.maybePop()) << "the Back was used up";
  EXPECT_TRUE(_navigator.maybePop());
  EXPECT_EQ(_navigator.top(), route);
  EXPECT_EQ(refusal.refused, 2);
  EXPECT_FALSE(static_cast<PageRoute*>(route)->canSwipe());

  refusal.allow = true;
  EXPECT_TRUE(_navigator.maybePop());
  EXPECT_EQ(_navigator.depth(), 1u);
  route->removePopEntry(refusal);
}

// A pop entry in a widget of its own that follows the route of the page holding it.
class FollowingEntry : public Gtk::EventBox, public toolkit::PopEntry {
 public:
  bool canPop() const override { return true; }
  void follow() { followRouteOf(*this); }
  Route* in() const { return entryRoute(); }
};

TEST_F(NavigatorTest, AnEntryOnAPageThatOutlivesItsRouteIsLetGoByTheRoute) {
  // The entry is held apart from the page, as a screen kept by its owner is, and the navigator is
  // in no window: nothing tells the entry that its page left the route.
  auto entry = std::make_unique<FollowingEntry>();
  {
    Navigator navigator(clock);
    auto page = std::make_unique<Gtk::Box>();
    page->pack_start(*entry);
    navigator.push(std::make_unique<PageRoute>(std::move(page)), false);
    entry->follow();
    ASSERT_NE(entry->in(), nullptr);
    EXPECT_EQ(entry->in(), navigator.top());
  }
  EXPECT_EQ(entry->in(), nullptr) << "the route went and the entry still points at it";
  entry.reset();  // under the sanitizer: leaving touches no route that went

  // An entry moves between routes, in one at a time.
  FollowingEntry moving;
  ColourPage* first = pushPage("first", kOrange, nullptr, false);
  Route* firstRoute = Route::of(*first);
  firstRoute->addPopEntry(moving);
  ColourPage* second = pushPage("second", kBlue, nullptr, false);
  Route* secondRoute = Route::of(*second);
  secondRoute->addPopEntry(moving);
  EXPECT_EQ(moving.in(), secondRoute);
  firstRoute->removePopEntry(moving);
  EXPECT_EQ(moving.in(), secondRoute) << "taken out of a route it had already left";
  secondRoute->removePopEntry(moving);
  EXPECT_EQ(moving.in(), nullptr);
}

TEST_F(NavigatorTest, RemovingARouteTakesOnlyThatOneAndARouteUnderOthersGoesAtOnce) {
  bool middleGone = false;
  ColourPage* middle = pushPage("middle", kOrange, &middleGone, false);
  ColourPage* top = pushPage("top", kBlue, nullptr, false);
  Route* middleRoute = Route::of(*middle);
  Route* topRoute = Route::of(*top);
  Refusal refusal;
  middleRoute->addPopEntry(refusal);
  bool told = false;
  middleRoute->onPopped([&](const std::any&) { told = true; });

  _navigator.remove(*middleRoute);
  EXPECT_TRUE(told);
  EXPECT_FALSE(middleRoute->isActive());
  EXPECT_EQ(_navigator.depth(), 2u);
  EXPECT_EQ(_navigator.top(), topRoute) << "the route over it stays";
  EXPECT_TRUE(waitFor([&] { return middleGone; })) << "dropped without a transition";
  EXPECT_EQ(pageX(*top), 0);

  // The current one pops as by pop(); the only one left stays.
  _navigator.remove(*topRoute);
  EXPECT_EQ(_navigator.depth(), 1u);
  Route* home = _navigator.top();
  _navigator.remove(*home);
  EXPECT_EQ(_navigator.depth(), 1u);
  EXPECT_TRUE(home->isActive());
}

TEST_F(NavigatorTest, ALocalHistoryEntryTakesTheFirstBack) {
  ColourPage* page = pushPage("search", kOrange, nullptr, false);
  Route* route = Route::of(*page);
  int stepsBack = 0;
  route->addLocalHistoryEntry(std::make_shared<toolkit::LocalHistoryEntry>(toolkit::LocalHistoryEntry{[&] { ++stepsBack; }}));
  EXPECT_FALSE(static_cast<PageRoute*>(route)->canSwipe()) << "a page with a step of its own is not swiped away";

  EXPECT_TRUE(_navigator.maybePop());
  EXPECT_EQ(stepsBack, 1);
  EXPECT_EQ(_navigator.top(), route);
  EXPECT_TRUE(_navigator.maybePop());
  EXPECT_EQ(stepsBack, 1);
  EXPECT_EQ(_navigator.depth(), 1u);
}

// The release decides: a fling of at least one page width per second goes its way; a slower
// release pops at or below half way.
TEST_F(NavigatorTest, ReleasingADragPopsOrStaysAsItsSpeedAndPlaceSay) {
  struct Case {
    double value;
    double velocity;
    bool pops;
  };
  const Case cases[] = {
      {0.9, 1.2, true},  {0.2, -1.0, false}, {0.2, -3.0, false}, {0.5, 0.0, true},
      {0.51, 0.0, false}, {0.3, 0.9, true},  {0.8, -0.9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + ", velocity " + std::to_string(c.velocity));
    ColourPage* page = pushPage("swiped", kOrange, nullptr, false);
    auto* route = static_cast<PageRoute*>(Route::of(*page));
    ASSERT_TRUE(route->canSwipe());
    ASSERT_TRUE(route->dragStart());
    EXPECT_TRUE(_navigator.userGestureInProgress());
    route->dragUpdate(1.0 - c.value);
    EXPECT_NEAR(route->motion().value(), c.value, 1e-9);
    route->dragEnd(c.velocity);
    EXPECT_EQ(_navigator.depth(), c.pops ? 1u : 2u);
    advance(clock, 400ms);
    EXPECT_FALSE(_navigator.userGestureInProgress()) << "the gesture ends once the page settled";
    if (!c.pops) {
      EXPECT_EQ(route->motion().value(), 1.0);
      _navigator.pop();
      advance(clock, 400ms);
    }
    pump();
  }
}

TEST_F(NavigatorTest, TheRemainingTravelTakesItsShareOf320MsButAtLeast60) {
  EXPECT_EQ(PageRoute::settleTime(0.1), 60ms);
  EXPECT_EQ(PageRoute::settleTime(0.5), 160ms);
  EXPECT_EQ(PageRoute::settleTime(1.0), 320ms);

  struct Case {
    double value;
    std::chrono::milliseconds travel;
  };
  for (const Case& c : {Case{0.1, 60ms}, Case{0.5, 160ms}}) {
    bool gone = false;
    ColourPage* page = pushPage("swiped", kOrange, &gone, false);
    auto* route = static_cast<PageRoute*>(Route::of(*page));
    ASSERT_TRUE(route->dragStart());
    route->dragUpdate(1.0 - c.value);
    route->dragEnd(0);
    clock.advance(c.travel - 1ms);
    ASSERT_FALSE(gone);
    EXPECT_GT(route->motion().value(), 0.0) << "still on its way";
    // At the end of its travel the route is dropped, and its page with it.
    clock.advance(1ms);
    pump();
    EXPECT_TRUE(gone);
  }
}

TEST_F(NavigatorTest, OnlyAFingerOrPenDragsAPageBackNeverTheMouseNorOnTheFirstPage) {
  auto* first = static_cast<PageRoute*>(_navigator.top());
  EXPECT_FALSE(first->canSwipe());
  EXPECT_FALSE(first->dragStart());

  ColourPage* page = pushPage("second", kOrange, nullptr, false);
  pump();
  mouseDrag(_window, 100, 100, 700, 110);
  advance(clock, 400ms);
  EXPECT_EQ(_navigator.depth(), 2u);
  EXPECT_EQ(pageX(*page), 0);
}

TEST_F(NavigatorTest, APopupLiesBehindABarrierThatEscapeAndAnOutsidePressDismiss) {
  ColourPage* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "Escape" : "press outside");
    auto content = std::make_unique<ColourPage>("dialog", kOrange);
    content->set_size_request(300, 200);
    ColourPage* dialog = content.get();
    int popped = 0;
    Route& route = _navigator.push(std::make_unique<PopupRoute>(std::move(content)));
    route.onPopped([&](const std::any& result) { popped += result.has_value() ? 100 : 1; });
    advance(clock, 200ms);
    saveScreenshot(_window, "navigator-popup");
    EXPECT_TRUE(near(pixelAt(_window, 20, 20), darken(kBlue, 0.54)));

    click(*dialog);
    EXPECT_EQ(_navigator.depth(), 2u) << "a press on the content stays in it";
    if (byEscape) {
      pressKey(_window, GDK_KEY_Escape);
    } else {
      clickAt(_window, 20, 20);
    }
    // The X server may hand the press over a little later on a busy machine.
    EXPECT_TRUE(waitFor([&] { return _navigator.depth() == 1u; }));
    EXPECT_EQ(popped, 1);
    EXPECT_EQ(home->clicks, 0) << "the barrier took the press";
    advance(clock, 200ms);
  }
}

// A press inside the content on a child with its own window (an event box, a scrolled view) arrives
// in that window's coordinates; it is still inside the content.
TEST_F(NavigatorTest, APressOnAChildWithItsOwnWindowStaysInThePopup) {
  auto content = std::make_unique<Gtk::EventBox>();
  content->set_visible_window(true);
  content->set_size_request(300, 200);
  Gtk::EventBox* box = content.get();
  _navigator.push(std::make_unique<PopupRoute>(std::move(content)));
  advance(clock, 200ms);
  click(*box);
  EXPECT_EQ(_navigator.depth(), 2u);
  _navigator.maybePop();
  advance(clock, 200ms);
}

// Input follows the stack as drawn: once a page that covered the window has gone again, the route it
// covered takes the clicks (a dialog, or a page), not the first page that was covered with it; and a
// route on its way out takes none, they reach what it leaves.
TEST_F(NavigatorTest, AClickReachesTheRouteOnTopOnceAPageOverItHasGone) {
  ColourPage* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  for (const bool dialog : {true, false}) {
    SCOPED_TRACE(dialog ? "a dialog under the page" : "a page under the page");
    auto content = std::make_unique<ColourPage>("under", kOrange);
    ColourPage* under = content.get();
    if (dialog) {
      content->set_size_request(300, 200);
      _navigator.push(std::make_unique<PopupRoute>(std::move(content)));
    } else {
      _navigator.push(std::make_unique<PageRoute>(std::move(content)));
    }
    advance(clock, 400ms);
    bool coverGone = false;
    pushPage("cover", kBlue, &coverGone);
    advance(clock, 400ms);
    ASSERT_FALSE(under->get_mapped() || home->get_mapped()) << "the page in place hides what lies under it";
    _navigator.pop();
    advance(clock, 400ms);
    ASSERT_TRUE(waitFor([&] { return coverGone; }));

    click(under->button());
    EXPECT_EQ(under->clicks, 1) << "the click reached the route on top";
    EXPECT_EQ(home->clicks, 0) << "nothing fell through to the first page";

    // On its way out it takes no clicks: the one at once after the pop reaches the first page.
    _navigator.pop();
    click(home->button());
    EXPECT_EQ(under->clicks, 1);
    EXPECT_EQ(home->clicks, 1);
    advance(clock, 400ms);
    home->clicks = 0;
  }
}

// A view often holds its menu's controller as a member while the anchor is a managed child that
// its container destroys a moment later: either may go first, the open menu closes with the first.
TEST_F(NavigatorTest, AMenuControllerMayGoBeforeItsAnchorAndTheOtherWayRound) {
  ColourPage* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  for (bool controllerFirst : {true, false}) {
    SCOPED_TRACE(controllerFirst ? "controller first" : "anchor first");
    auto controller = std::make_unique<toolkit::MenuController>();
    Gtk::Button opener("☰");
    auto anchor = std::make_unique<toolkit::MenuAnchor>(*controller, std::make_unique<Gtk::Button>("Xoá"), opener);
    home->pack_start(*anchor, Gtk::PACK_SHRINK);
    anchor->show_all();
    pump();
    controller->open();
    ASSERT_TRUE(controller->isOpen());
    if (controllerFirst) {
      controller.reset();
      EXPECT_FALSE(anchor->isOpen()) << "the menu closes with its controller";
      EXPECT_TRUE(_host.entries(OverlayLayer::menus).empty());
      home->remove(*anchor);
      anchor.reset();
    } else {
      home->remove(*anchor);
      anchor.reset();
      EXPECT_FALSE(controller->isOpen());
      EXPECT_TRUE(_host.entries(OverlayLayer::menus).empty());
      controller->open();  // no anchor any more: nothing happens
      controller.reset();
    }
    pump();
  }
}

// A screen that rebuilds (a call screen at a new width) destroys the box around an open menu's
// managed anchor: the menu leaves the overlay as the box goes, and nothing asks GTK about a widget
// that is gone.
TEST_F(NavigatorTest, AnOpenMenuGoesWithTheBoxAroundItsAnchor) {
  ColourPage* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  toolkit::MenuController controller;
  auto box = std::make_unique<Gtk::Box>();
  auto* anchor = Gtk::make_managed<toolkit::MenuAnchor>(controller, std::make_unique<Gtk::Button>("Loa"),
                                                        *Gtk::make_managed<Gtk::Button>("Mặc định"));
  box->pack_start(*anchor, Gtk::PACK_SHRINK);
  home->pack_start(*box, Gtk::PACK_SHRINK);
  box->show_all();
  pump();
  controller.open();
  ASSERT_EQ(_host.entries(OverlayLayer::menus).size(), 2u);

  plimo::testing::GtkWarnings warnings;
  box.reset();
  pump();
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();
  EXPECT_FALSE(controller.isOpen());
  EXPECT_TRUE(_host.entries(OverlayLayer::menus).empty());
  controller.open();  // its anchor went: nothing happens
  EXPECT_TRUE(_host.entries(OverlayLayer::menus).empty());
}

TEST_F(NavigatorTest, AMenuOpensInTheOverlayHostAndAnOutsidePressOnlyClosesIt) {
  ColourPage* home = dynamic_cast<ColourPage*>(findByKey(_host, "home"));
  toolkit::MenuController controller;
  Gtk::Button opener("☰");
  auto items = std::make_unique<Gtk::Button>("Xoá");
  toolkit::setControlKey(*items, "menu-delete");
  auto anchor = std::make_unique<toolkit::MenuAnchor>(controller, std::move(items), opener);
  anchor->set_halign(Gtk::ALIGN_START);
  anchor->set_valign(Gtk::ALIGN_START);
  home->pack_start(*anchor, Gtk::PACK_SHRINK);
  home->reorder_child(*anchor, 0);
  anchor->show_all();
  pump();

  int closes = 0;
  anchor->signalClosed().connect([&] { ++closes; });
  controller.open();
  EXPECT_TRUE(controller.isOpen());
  ASSERT_EQ(_host.entries(OverlayLayer::menus).size(), 2u);
  EXPECT_NE(findByKey(_host, "menu-delete"), nullptr);
  pump();
  saveScreenshot(_window, "navigator-menu-open");

  click(home->button());
  EXPECT_FALSE(controller.isOpen());
  EXPECT_EQ(home->clicks, 0) << "the press outside the menu reached nothing else";
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(_host.entries(OverlayLayer::menus).empty());

  controller.open();
  pump();
  pressKey(_window, GDK_KEY_Escape);
  EXPECT_FALSE(controller.isOpen());
  EXPECT_EQ(_navigator.depth(), 1u);

  click(home->button());
  EXPECT_EQ(home->clicks, 1) << "with the menu closed, presses reach the page again";
  home->remove(*anchor);
}

TEST_F(NavigatorTest, WidgetsFindTheirNavigatorHostAndRoute) {
  ColourPage* page = pushPage("second", kOrange, nullptr, false);
  EXPECT_EQ(Navigator::of(page->button()), &_navigator);
  EXPECT_EQ(OverlayHost::of(page->button()), &_host);
  EXPECT_EQ(Route::of(page->button()), _navigator.top());
  Gtk::Label floating("nổi");
  _host.insert(OverlayLayer::notices, floating);
  EXPECT_EQ(OverlayHost::of(floating), &_host);
  EXPECT_EQ(Navigator::of(floating), nullptr);
  _host.remove(floating);
  Gtk::Label alone;
  EXPECT_EQ(OverlayHost::of(alone), nullptr);
  EXPECT_EQ(Route::of(alone), nullptr);
}

// The bands keep their order whatever the order of insertion: the fade image over notices over menus.
TEST_F(NavigatorTest, TheOverlayBandsStackInTheirOwnOrder) {
  ColourPage fade("fade", 0x101010);
  ColourPage notice("notice", 0x30C030);
  ColourPage menu("menu", 0xC03030);
  for (ColourPage* entry : {&fade, &notice, &menu}) entry->show_all();
  _host.insert(OverlayLayer::fade, fade, {}, true);
  _host.insert(OverlayLayer::notices, notice);
  _host.insert(OverlayLayer::menus, menu);
  pump();
  EXPECT_TRUE(near(pixelAt(_window, 5, 5), 0x101010));
  _host.remove(fade);
  pump();
  EXPECT_TRUE(near(pixelAt(_window, 5, 5), 0x30C030));
  click(notice.button());
  EXPECT_EQ(notice.clicks, 1);
  EXPECT_EQ(menu.clicks, 0);
  _host.remove(notice);
  _host.remove(menu);
}

}  // namespace
}  // namespace plimo::testing
