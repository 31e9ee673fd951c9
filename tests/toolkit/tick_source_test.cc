/*
 * Runs two tick sources, one on a real window's frames and one on a virtual clock, whose callbacks
 * get the frame time and stay registered while they return true.
 */
#include "toolkit/tick_source.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "app/async/virtual_clock.h"
#include "tests/toolkit/list_test_rows.h"

namespace {

TEST(FrameClockTicksTest, TicksOnTheFramesOfAShownWidgetOnly) {
  list_test::GtkUp gtk;
  Gtk::Window window;
  Gtk::Label shown("shown");
  window.add(shown);
  list_test::showAndSettle(window);
  Gtk::Label hidden("never shown");

  toolkit::FrameClockTicks shownTicks(shown);
  toolkit::FrameClockTicks hiddenTicks(hidden);
  std::vector<int64_t> frames;
  int hiddenFrames = 0;
  shownTicks.addTick([&](int64_t now) {
    frames.push_back(now);
    return frames.size() < 3;  // stops itself after three frames
  });
  hiddenTicks.addTick([&](int64_t) {
    ++hiddenFrames;
    return true;
  });
  // Each settle() waits for three frames of the window, nine in all, so a tick still called after
  // returning false would push the size past 3.
  for (int i = 0; i < 3; ++i) list_test::settle();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_LT(frames[0], frames[2]);
  EXPECT_GE(shownTicks.nowMs(), frames.back()) << "now is the time of the latest frame";
  EXPECT_EQ(hiddenFrames, 0) << "a widget that is not shown has no frames";
}

TEST(ClockTicksTest, FramesEverySixteenMillisecondsOnlyWhileSomeoneListens) {
  plimo::async::VirtualClock clock;
  toolkit::ClockTicks ticks(clock);
  std::vector<int64_t> a;
  std::vector<int64_t> b;
  uint64_t first = ticks.addTick([&](int64_t now) {
    a.push_back(now);
    return true;
  });
  ticks.addTick([&](int64_t now) {
    b.push_back(now);
    // The first tick has already run in the frame at 32 when this removes it, so `a` keeps 32 but
    // gets no 48.
    if (b.size() == 2) ticks.removeTick(first);  // one tick removing another mid-frame
    return b.size() < 4;
  });
  // Frames at 80 and 96 would fit too, but `b` ends at 64 with its fourth.
  clock.advance(plimo::async::Millis(100));
  EXPECT_EQ(a, (std::vector<int64_t>{16, 32}));
  EXPECT_EQ(b, (std::vector<int64_t>{16, 32, 48, 64}));
  EXPECT_EQ(ticks.tickCount(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u) << "no timer runs while nothing moves";
}

}  // namespace
