/*
 * Tests velocity measurement, pointer filtering, dragging and long presses. The tracker and filter
 * tests call plain functions, while the gesture tests send button and motion events with chosen
 * time stamps to a real window. DragFixture owns that window, and DragLog counts the callbacks, so
 * each test compares the counts with the events it sent.
 */
#include "toolkit/gesture_drag.h"
#include "toolkit/gesture_long_press.h"

#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <vector>

#include "tests/support/gtk/widget_probe.h"
#include "tests/toolkit/list_test_rows.h"

namespace {

struct VelocityCase {
  const char* name;
  std::vector<std::tuple<uint32_t, double, double>> samples;
  double x;
  double y;
};

// Velocities are in pixels per second. In "upwards", y falls by 50 in 50 ms, which gives -1000. In
// "only the window counts", x goes from 1 at 500 to 101 at 600, so 100 px in 100 ms give 1000. In
// "stamps wrap", 0xFFFFFFF6 lies 10 ms before the 32-bit wrap, so 14 px in 14 ms give 1000 again.
// Two samples with one stamp have no elapsed time and must yield 0.
TEST(VelocityTrackerTest, MeasuresTheLastHundredMilliseconds) {
  const std::vector<VelocityCase> cases = {
      {"no samples", {}, 0, 0},
      {"one sample", {{1000, 5, 5}}, 0, 0},
      {"steady to the right", {{1000, 0, 0}, {1010, 10, 0}, {1020, 20, 0}, {1030, 30, 0}}, 1000, 0},
      {"upwards", {{0, 0, 100}, {50, 0, 50}}, 0, -1000},
      // The slow start long ago does not dilute the fling at the end.
      {"only the window counts", {{0, 0, 0}, {500, 1, 0}, {550, 51, 0}, {600, 101, 0}}, 1000, 0},
      // A finger that stopped for longer than the window releases with no velocity.
      {"pause before release", {{0, 0, 0}, {20, 40, 0}, {300, 40, 0}}, 0, 0},
      {"same stamp", {{7, 0, 0}, {7, 30, 0}}, 0, 0},
      {"stamps wrap", {{0xFFFFFFF6u, 0, 0}, {4, 14, 0}}, 1000, 0},
  };
  for (const auto& c : cases) {
    toolkit::VelocityTracker tracker;
    for (auto [t, x, y] : c.samples) tracker.add(t, x, y);
    auto v = tracker.velocity();
    EXPECT_NEAR(v.x, c.x, 1e-6) << c.name;
    EXPECT_NEAR(v.y, c.y, 1e-6) << c.name;
  }
}

TEST(DragPointersTest, SwipesTakeFingersAndPensOnly) {
  using toolkit::DragPointers;
  EXPECT_TRUE(toolkit::acceptsPointer(DragPointers::Any, GDK_SOURCE_MOUSE));
  EXPECT_TRUE(toolkit::acceptsPointer(DragPointers::Any, GDK_SOURCE_TOUCHPAD));
  EXPECT_FALSE(toolkit::acceptsPointer(DragPointers::TouchAndPen, GDK_SOURCE_MOUSE));
  EXPECT_FALSE(toolkit::acceptsPointer(DragPointers::TouchAndPen, GDK_SOURCE_TOUCHPAD));
  EXPECT_TRUE(toolkit::acceptsPointer(DragPointers::TouchAndPen, GDK_SOURCE_TOUCHSCREEN));
  EXPECT_TRUE(toolkit::acceptsPointer(DragPointers::TouchAndPen, GDK_SOURCE_PEN));
  EXPECT_TRUE(toolkit::acceptsPointer(DragPointers::TouchAndPen, GDK_SOURCE_ERASER));
}

// A real window with a drag surface, driven by pointer events delivered through GTK's own dispatch.
class DragFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    window.set_default_size(300, 200);
    window.add(surface);
    window.show_all();
    while (!surface.get_window() || !surface.get_realized()) Gtk::Main::iteration(false);
    // A fixed number of non-blocking turns lets pending layout and map events through, and ends
    // even when nothing is pending.
    for (int i = 0; i < 20; ++i) Gtk::Main::iteration(false);
  }

  void send(GdkEventType type, uint32_t time, double x, double y) {
    plimo::testing::sendButtonEvent(surface.get_window()->gobj(), type, time, x, y);
  }

  // A mouse drag from (10, 50) to the right, 10 px every 10 ms, released at (110, 50).
  void dragRight() {
    // The release repeats the stamp and place of the last move, so it adds neither time nor
    // distance: 100 px in 100 ms, or 1000 px/s.
    send(GDK_BUTTON_PRESS, 1000, 10, 50);
    for (int i = 1; i <= 10; ++i) send(GDK_MOTION_NOTIFY, 1000 + 10 * i, 10 + 10 * i, 50);
    send(GDK_BUTTON_RELEASE, 1100, 110, 50);
  }

  // Declared before the widgets, so it is constructed before them and destroyed after them.
  list_test::GtkUp gtk;
  Gtk::Window window;
  Gtk::EventBox surface;
};

struct DragLog {
  int starts = 0;
  double dx = 0;
  double dy = 0;
  int ends = 0;
  int cancels = 0;
  toolkit::VelocityTracker::Velocity velocity;

  // The handlers capture this, so a log has to outlive the helper that holds them; the tests
  // declare the log first for that reason.
  toolkit::DragHelper::Handlers handlers(bool allow) {
    return {[this, allow](double, double) {
              ++starts;
              return allow;
            },
            [this](double x, double y) {
              dx += x;
              dy += y;
            },
            [this](toolkit::VelocityTracker::Velocity v) {
              ++ends;
              velocity = v;
            },
            [this] { ++cancels; }};
  }
};

TEST_F(DragFixture, ReportsDeltasThatSumToTheMoveAndTheReleaseVelocity) {
  DragLog log;
  toolkit::DragHelper drag(surface, toolkit::DragPointers::Any, log.handlers(true));
  dragRight();
  EXPECT_EQ(log.starts, 1);
  // The deltas must add up to the whole way from x = 10 to 110, including what the pointer moved
  // before the drag was recognised.
  EXPECT_DOUBLE_EQ(log.dx, 100);
  EXPECT_DOUBLE_EQ(log.dy, 0);
  EXPECT_EQ(log.ends, 1);
  EXPECT_EQ(log.cancels, 0);
  EXPECT_NEAR(log.velocity.x, 1000, 1);
  EXPECT_FALSE(drag.dragging());
}

TEST_F(DragFixture, ARefusedStartOrAMouseOnASwipeReportsNothingMore) {
  struct Case {
    const char* name;
    toolkit::DragPointers pointers;
    bool allow;
    int starts;
  };
  // A refused drag has asked the start handler once, hence 1. A mouse on a swipe is turned away
  // before that handler is asked, hence 0.
  for (const Case& c : {Case{"refused by start", toolkit::DragPointers::Any, false, 1},
                        Case{"mouse on a swipe", toolkit::DragPointers::TouchAndPen, true, 0}}) {
    DragLog log;
    toolkit::DragHelper drag(surface, c.pointers, log.handlers(c.allow));
    dragRight();
    EXPECT_EQ(log.starts, c.starts) << c.name;
    EXPECT_EQ(log.dx, 0) << c.name;
    EXPECT_EQ(log.ends, 0) << c.name;
    EXPECT_EQ(log.cancels, 0) << c.name;
  }
}

TEST_F(DragFixture, ADragTakenAwayIsCancelledOnceAndNeverEnds) {
  DragLog log;
  toolkit::DragHelper drag(surface, toolkit::DragPointers::Any, log.handlers(true));
  send(GDK_BUTTON_PRESS, 1000, 10, 50);
  send(GDK_MOTION_NOTIFY, 1010, 30, 50);
  EXPECT_TRUE(drag.dragging());
  // Another gesture claiming the sequence denies this one.
  drag.gesture().set_state(Gtk::EVENT_SEQUENCE_DENIED);
  // Events after the denial must change nothing: dx stays at the 20 px from 10 to 30, where
  // counting this move would make it 40.
  send(GDK_MOTION_NOTIFY, 1020, 50, 50);
  send(GDK_BUTTON_RELEASE, 1030, 50, 50);
  EXPECT_EQ(log.cancels, 1);
  EXPECT_EQ(log.ends, 0);
  EXPECT_DOUBLE_EQ(log.dx, 20);
  EXPECT_FALSE(drag.dragging());
}

TEST_F(DragFixture, ALongPressReportsOnceAndAShortClickNever) {
  // The gesture's delay is a real GLib timeout of the desktop's long-press time: shortened here, and
  // waited for on the main loop rather than slept.
  g_object_set(gtk_settings_get_default(), "gtk-long-press-time", 20, nullptr);
  int pressed = 0;
  toolkit::LongPressHelper press(surface, {[&](double, double) { ++pressed; }});
  // The stamps lie 50 ms apart, more than the 20 ms setting, but the delay runs in real time, so
  // this pair still counts as a short click.
  send(GDK_BUTTON_PRESS, 2000, 40, 40);
  send(GDK_BUTTON_RELEASE, 2050, 40, 40);
  EXPECT_EQ(pressed, 0);
  send(GDK_BUTTON_PRESS, 3000, 40, 40);
  // The loop ends as soon as the press is reported; the limit of three seconds is for a report
  // that does not come.
  gint64 until = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while (pressed == 0 && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, true);
  send(GDK_BUTTON_RELEASE, 4000, 40, 40);
  EXPECT_EQ(pressed, 1);
}

}  // namespace
