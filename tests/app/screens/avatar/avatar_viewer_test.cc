// The avatar viewer: its picture's size, closing by tap and Escape in a real window, and the swipe
// that stays off on this desktop but is built: the recogniser's claims and the end decision.

#include "app/screens/avatar/avatar_viewer.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/api/avatar_book.h"
#include "app/api/avatar_bytes.h"
#include "app/async/virtual_clock.h"
#include "app/screens/avatar/media_dismiss_gesture.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/loop_until.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

TEST(AvatarViewerSideTest, AtMost360ElseTheSmallerSideLess48) {
  struct Row {
    double w, h, side;
  } rows[] = {{1000, 300, 252}, {1000, 1000, 360}, {408, 900, 360}, {300, 800, 252}};
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(avatarViewerSide(row.w, row.h), row.side) << row.w << "x" << row.h;
}

TEST(SwipeEndTest, CloseAtAFifthOfTheHeightOrOnAFlickAway) {
  struct Row {
    double dy, velocity;
    bool cancelled;
    SwipeEnd end;
  } rows[] = {
      {200, 0, false, {true, 220}},       // exactly a fifth of 1000
      {199.9, 0, false, {}},              // just below: springs back
      {-200, 0, false, {true, 220}},
      {50, 800, false, {true, 220}},      // a flick at 800 away from the centre
      {50, -900, false, {}},              // towards the centre
      {-50, -900, false, {true, 196}},
      {30, 1600, false, {true, 120}},     // 110 raised to 120
      {300, 0, true, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(swipeEnd(row.dy, row.velocity, 1000, row.cancelled), row.end) << row.dy;
}

struct Recorded {
  std::vector<std::string> events;
};

MediaDismissGesture recorder(Recorded& r, bool zoomed = false) {
  MediaDismissGesture g;
  g.canStart = [zoomed] { return !zoomed; };
  g.onUpdate = [&r](DragOffset d) { r.events.push_back("update " + std::to_string(int(d.dy))); };
  g.onEnd = [&r](double v) { r.events.push_back("end " + std::to_string(int(v))); };
  g.onCancel = [&r] { r.events.push_back("cancel"); };
  g.resolve = [&r](int64_t, bool claim) { r.events.push_back(claim ? "claim" : "out"); };
  return g;
}

TEST(MediaDismissGestureTest, ClaimsOnlyMainlyVerticalDragsAndReportsTheirVelocity) {
  Recorded r;
  MediaDismissGesture g = recorder(r);
  g.addAllowedPointer(1, {100, 100}, 0);
  g.move(1, {102, 105}, 10);  // within the slop: undecided
  EXPECT_TRUE(r.events.empty());
  g.move(1, {103, 120}, 20);
  EXPECT_EQ(r.events, (std::vector<std::string>{"claim"}));
  g.acceptGesture(1);
  g.move(1, {103, 160}, 60);
  g.up(1, 60);
  EXPECT_EQ(r.events, (std::vector<std::string>{"claim", "update 20", "update 60", "end 1000"}));
  EXPECT_FALSE(g.followed());

  Recorded side;
  MediaDismissGesture sideways = recorder(side);
  sideways.addAllowedPointer(2, {0, 0}, 0);
  sideways.move(2, {20, 5}, 10);
  EXPECT_EQ(side.events, (std::vector<std::string>{"out"}));  // left to the picture's own pan
  EXPECT_FALSE(sideways.followed());
}

TEST(MediaDismissGestureTest, ASecondFingerOrAZoomedPictureNeverSwipes) {
  Recorded r;
  MediaDismissGesture g = recorder(r);
  g.addAllowedPointer(1, {0, 0}, 0);
  g.move(1, {0, 30}, 10);
  g.acceptGesture(1);
  g.addAllowedPointer(2, {50, 50}, 20);
  EXPECT_EQ(r.events, (std::vector<std::string>{"claim", "update 30", "out", "cancel"}));
  EXPECT_FALSE(g.followed());

  Recorded z;
  MediaDismissGesture zoomed = recorder(z, true);
  zoomed.addAllowedPointer(1, {0, 0}, 0);
  zoomed.move(1, {0, 300}, 10);
  EXPECT_TRUE(z.events.empty());
  EXPECT_FALSE(zoomed.followed());
}

TEST(MediaDismissGestureTest, SwitchIsOffOnTheLinuxDesktop) { EXPECT_FALSE(pictureSwipeToClose()); }

class AvatarViewerWindowTest : public ::testing::Test {
 protected:
  AvatarViewerWindowTest() : pictures("http://127.0.0.1:9", PLIMO_BUILD_DIR) {
    window.set_default_size(500, 300);
    auto page = std::make_unique<Gtk::Label>("page");
    base = page.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
    window.add(navigator);
    window.show_all();
    runFor(std::chrono::milliseconds(100));
  }
  AvatarViewer* viewer() { return dynamic_cast<AvatarViewer*>(findByKey(window, "avatar-viewer")); }
  void open() {
    showAvatarViewer(*base, {&book, &pictures}, "p-panda", 12, "Gấu");
    advance(clock, std::chrono::milliseconds(400));
    runFor(std::chrono::milliseconds(100));
  }

  DarkTheme theme;
  async::VirtualClock clock;
  AvatarBook book;
  AvatarPictures pictures;
  toolkit::Navigator navigator{clock};
  Gtk::Window window;
  Gtk::Widget* base = nullptr;
};

TEST_F(AvatarViewerWindowTest, ShowsThePictureAt252For300PixelsOfHeightAndClosesOnEscape) {
  open();
  ASSERT_NE(viewer(), nullptr);
  EXPECT_EQ(navigator.depth(), 2u);
  ASSERT_TRUE(waitFor([&] { return viewer()->avatar().showsPicture(); }));
  EXPECT_DOUBLE_EQ(viewer()->avatar().inputs().size, 252);
  saveScreenshot(window, "avatar-viewer");
  pressKey(window, GDK_KEY_Escape);
  advance(clock, std::chrono::milliseconds(400));
  EXPECT_EQ(navigator.depth(), 1u);
}

TEST_F(AvatarViewerWindowTest, ATapOrTheMouseBackButtonCloses) {
  for (unsigned button : {1u, 8u}) {
    open();
    ASSERT_NE(viewer(), nullptr);
    int x = 0, y = 0;
    viewer()->avatar().translate_coordinates(window, 10, 10, x, y);
    clickAt(window, x, y, button);
    advance(clock, std::chrono::milliseconds(400));
    EXPECT_EQ(navigator.depth(), 1u) << button;
  }
}

}  // namespace
}  // namespace plimo::testing
