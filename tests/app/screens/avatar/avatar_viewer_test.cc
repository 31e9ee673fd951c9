// The avatar viewer: its picture's size, closing by tap and Escape in a real window, zooming (wheel
// and keys, up to 6 times) and panning, and the swipe that stays off on this desktop but is built:
// the recogniser's claims, the end decision, and the viewer with the switch turned on.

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

// The side is the smaller of width and height less 48, capped at 360: 1000x300 gives 300 - 48 =
// 252, 1000x1000 gives 952 cut to 360, and 408x900 meets the cap exactly.
TEST(AvatarViewerSideTest, AtMost360ElseTheSmallerSideLess48) {
  struct Row {
    double w, h, side;
  } rows[] = {{1000, 300, 252}, {1000, 1000, 360}, {408, 900, 360}, {300, 800, 252}};
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(avatarViewerSide(row.w, row.h), row.side) << row.w << "x" << row.h;
}

// A swipe closes by distance on either side of the centre, or by speed when the velocity has the
// same sign as dy; a cancelled one stays open even at 300 of 1000. The expected times fit 220 *
// 800 / speed held between 120 and 220: 900 gives 195.6, rounded to 196.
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

// Wires the callbacks to append a word to r, so a test reads the order of claims and reports from
// one list. They hold r by reference, so it must outlive the gesture. Distances and velocities are
// cut to whole numbers.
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
  // 20 px down against 3 across is mainly vertical, so the gesture asks for the pointer. No update
  // comes yet: the claim still has to be accepted.
  g.move(1, {103, 120}, 20);
  EXPECT_EQ(r.events, (std::vector<std::string>{"claim"}));
  // Accepting reports the 20 px already moved, so the picture starts from where the finger is. The
  // release then gives 60 px in 60 ms, which is 1000 px a second.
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
  // A second pointer after acceptance gives up the claim and ends in cancel rather than end, so no
  // velocity is reported.
  g.addAllowedPointer(2, {50, 50}, 20);
  EXPECT_EQ(r.events, (std::vector<std::string>{"claim", "update 30", "out", "cancel"}));
  EXPECT_FALSE(g.followed());

  Recorded z;
  MediaDismissGesture zoomed = recorder(z, true);
  zoomed.addAllowedPointer(1, {0, 0}, 0);
  // canStart refused the pointer when it came down, so even 300 px of movement makes no event, not
  // even an out.
  zoomed.move(1, {0, 300}, 10);
  EXPECT_TRUE(z.events.empty());
  EXPECT_FALSE(zoomed.followed());
}

TEST(MediaDismissGestureTest, SwitchIsOffOnTheLinuxDesktop) { EXPECT_FALSE(pictureSwipeToClose()); }

// Runs the viewer in a 500x300 window over a navigator whose first page is a plain label, so depth
// 1 means closed and 2 open. Transitions follow the virtual clock while layout needs the real main
// loop, so the helpers drive both. The clock, book and pictures are declared before the navigator
// and so are destroyed after it.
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
  void open(AvatarViewerOptions options = {}) {
    showAvatarViewer(*base, {&book, &pictures}, "p-panda", 12, "Gấu", options);
    // The virtual 400 ms carry the opening transition to its end, then the real 100 ms let GTK lay
    // the viewer out before positions are read.
    advance(clock, std::chrono::milliseconds(400));
    runFor(std::chrono::milliseconds(100));
  }

  // The middle of the picture, in the window.
  std::pair<int, int> middle() {
    int x = 0, y = 0;
    Gtk::Widget& picture = viewer()->avatar();
    picture.translate_coordinates(window, picture.get_allocated_width() / 2, picture.get_allocated_height() / 2, x, y);
    return {x, y};
  }
  // One notch of the wheel at (x, y) of the viewer.
  void wheel(GdkScrollDirection direction, double x, double y) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    // Freeing the event drops a reference to its window, so the window needs one more here or it
    // would lose its own.
    event->scroll.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->scroll.direction = direction;
    event->scroll.x = x;
    event->scroll.y = y;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(viewer()->gobj()), event);
    gdk_event_free(event);
    pump();
  }
  // A slow drag (well under a flick) from the picture's middle by (dx, dy).
  void slowDrag(int dx, int dy, std::function<void()> whileHeld = {}) {
    const auto [x, y] = middle();
    // Ten steps of 40 ms make 400 ms, so a 70 px drag runs at 175 px a second against the 800 of a
    // flick and must close by its distance alone. whileHeld runs before the release, while an
    // offset that later springs back can still be seen.
    timedDrag(window, TimedDrag{.fromX = x, .fromY = y, .toX = x + dx, .toY = y + dy, .steps = 10, .stepMs = 40,
                                .holdMs = 200, .whileHeld = std::move(whileHeld)});
    pump();
  }
  bool closed() { return waitFor([&] { return navigator.depth() == 1u; }, &clock); }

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

TEST_F(AvatarViewerWindowTest, TheWheelAndTheKeysZoomUpToSixTimesAboutThePointer) {
  open();
  ASSERT_NE(viewer(), nullptr);
  AvatarViewer& shown = *viewer();
  ASSERT_TRUE(waitFor([&] { return shown.avatar().showsPicture(); }));
  int cx = 0, cy = 0;
  shown.avatar().translate_coordinates(shown, 126, 126, cx, cy);  // the middle of the 252 picture
  // One notch 40 px right of the middle: that point of the picture stays under the pointer.
  wheel(GDK_SCROLL_UP, cx + 40, cy);
  // At 1.25 the point 40 px right of the middle moves out to 50, so the picture shifts by -10 to
  // bring it back under the pointer.
  EXPECT_DOUBLE_EQ(shown.scale(), 1.25);
  EXPECT_DOUBLE_EQ(shown.pan().dx, -10);
  EXPECT_DOUBLE_EQ(shown.pan().dy, 0);
  EXPECT_EQ(shown.get_accessible()->get_description(), "125%");
  // From 1.25, seven more steps reach 5.96 and the eighth would pass 6, so it stops there and the
  // remaining four change nothing.
  for (int i = 0; i < 12; ++i) pressKey(window, GDK_KEY_plus);
  EXPECT_DOUBLE_EQ(shown.scale(), AvatarViewer::kMaxScale) << "never more than 6 times";
  EXPECT_EQ(shown.get_accessible()->get_description(), "600%");
  saveScreenshot(window, "avatar-viewer-zoomed");
  pressKey(window, GDK_KEY_minus);
  EXPECT_DOUBLE_EQ(shown.scale(), 6 / 1.25);
  // Seven notches take 4.8 down to about 1.007, the eighth is held at 1, and the rest find it
  // there already.
  for (int i = 0; i < 12; ++i) wheel(GDK_SCROLL_DOWN, cx, cy);
  EXPECT_DOUBLE_EQ(shown.scale(), 1);
  EXPECT_EQ(shown.pan(), (DragOffset{0, 0})) << "unzoomed, nothing is panned";
  EXPECT_EQ(shown.get_accessible()->get_description(), "100%");
  pressKey(window, GDK_KEY_plus);
  pressKey(window, GDK_KEY_0);
  EXPECT_DOUBLE_EQ(shown.scale(), 1);
  EXPECT_EQ(navigator.depth(), 2u) << "zooming never closes";
}

TEST_F(AvatarViewerWindowTest, ADragPansTheZoomedPictureWithinItsReachAndIsNoTap) {
  open();
  ASSERT_NE(viewer(), nullptr);
  AvatarViewer& shown = *viewer();
  for (int i = 0; i < 3; ++i) pressKey(window, GDK_KEY_plus);  // 1.953 times: 120 px of reach each way
  ASSERT_NEAR(shown.scale(), 1.953125, 1e-9);
  slowDrag(50, 30);
  EXPECT_EQ(shown.pan(), (DragOffset{50, 30}));
  EXPECT_EQ(navigator.depth(), 2u) << "the release after a drag does not close";
  // From 50 this would reach -350, but the picture has grown by 252 * 0.953 = 240 px, half of it
  // on each side, so the pan stops at about -120. The vertical 30 is untouched.
  slowDrag(-400, 0);
  EXPECT_NEAR(shown.pan().dx, -252 * (1.953125 - 1) / 2, 1e-9) << "no further than the picture's growth";
  EXPECT_EQ(shown.pan().dy, 30);
  const auto [x, y] = middle();
  clickAt(window, x, y);
  EXPECT_TRUE(closed()) << "a tap still closes";
}

TEST_F(AvatarViewerWindowTest, OnThisDesktopAVerticalDragNeverCloses) {
  open();
  ASSERT_NE(viewer(), nullptr);
  EXPECT_FALSE(viewer()->swipes());
  // 120 px is twice the fifth of the 300 px window that would close with the switch on. The offset
  // is read while the button is down, since after a release a spring back would also leave it at
  // zero.
  slowDrag(0, 120, [&] { EXPECT_EQ(viewer()->offset(), (DragOffset{0, 0})); });
  advance(clock, std::chrono::milliseconds(400));
  EXPECT_EQ(navigator.depth(), 2u);
  EXPECT_DOUBLE_EQ(viewer()->scale(), 1);
}

TEST_F(AvatarViewerWindowTest, WithTheSwitchOnASwipeOfAFifthOfTheHeightClosesAndAShorterOneSpringsBack) {
  toolkit::ClockTicks frames(clock);
  open(AvatarViewerOptions{.swipeToClose = true, .ticks = &frames});
  ASSERT_NE(viewer(), nullptr);
  ASSERT_TRUE(viewer()->swipes());
  // 300 px of window: 60 px is a fifth.
  slowDrag(0, 40, [&] { EXPECT_EQ(viewer()->offset(), (DragOffset{0, 40})) << "the picture follows"; });
  EXPECT_TRUE(waitFor([&] { return viewer()->offset() == DragOffset{0, 0}; }, &clock)) << "it springs back";
  EXPECT_EQ(navigator.depth(), 2u);
  EXPECT_FALSE(viewer()->closing());

  // Zoomed, the picture pans instead of swiping.
  pressKey(window, GDK_KEY_plus);
  // 80 px is past the 60 that closes, but at 1.25 the drag goes to the pan, which can move 252 *
  // 0.25 / 2 = 31.5 px.
  slowDrag(0, 80);
  EXPECT_EQ(viewer()->offset(), (DragOffset{0, 0}));
  EXPECT_GT(viewer()->pan().dy, 0);
  EXPECT_EQ(navigator.depth(), 2u);
  // Back to scale 1, or the next drag would pan as well and leave the viewer open.
  pressKey(window, GDK_KEY_0);

  slowDrag(0, -70);
  EXPECT_TRUE(closed()) << "70 px up is past a fifth";
}

}  // namespace
}  // namespace plimo::testing
