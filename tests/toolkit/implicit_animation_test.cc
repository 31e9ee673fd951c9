/*
 * Tests animation curves and the animations that follow them, on a virtual clock instead of real
 * time. The fixture's ticks draw frames from that clock, so advancing it runs the frames at once
 * and the values can be compared with exact fractions of the duration. The fixture records each
 * applied value and counts finished travels. Later tests cover the position, colour, opacity and
 * size variants, which run on the same ticks.
 */
#include "toolkit/implicit_animation.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cmath>
#include <vector>

#include "app/async/virtual_clock.h"
#include "tests/toolkit/list_test_rows.h"

namespace {

using namespace std::chrono_literals;
using plimo::async::Millis;
using plimo::async::VirtualClock;
using toolkit::Curve;

TEST(CurveTest, NamedCurvesHitTheirKnownPoints) {
  struct Case {
    const char* name;
    Curve curve;
    double t;
    double expected;
  };
  // Times outside 0 to 1 are held at the ends, and a time that is not a number gives 0. Flipping
  // mirrors a curve in both directions, so its value at t is 1 minus the original at 1 - t:
  // half-way, 1 - 0.14527.
  const std::vector<Case> cases = {
      {"linear", Curve::linear(), 0.3, 0.3},
      {"ease-out cubic at the start", Curve::easeOutCubic(), 0, 0},
      {"ease-out cubic at the end", Curve::easeOutCubic(), 1, 1},
      // Reference values of the cubic Béziers, solved by Newton steps on x outside this code.
      {"ease-out cubic half-way", Curve::easeOutCubic(), 0.5, 0.87509},
      {"ease-in cubic half-way", Curve::easeInCubic(), 0.5, 0.14527},
      {"ease-out half-way", Curve::easeOut(), 0.5, 0.68464},
      {"ease-in half-way", Curve::cubic(0.42, 0, 1, 1), 0.5, 0.31536},
      {"ease-in-out is symmetric", Curve::cubic(0.42, 0, 0.58, 1), 0.5, 0.5},
      {"flipped ease-in cubic is ease-out-like", Curve::easeInCubic().flipped(), 0.5, 1 - 0.14527},
      {"before the start", Curve::easeOut(), -0.5, 0},
      {"past the end", Curve::easeOut(), 1.5, 1},
      {"not a number", Curve::easeOut(), std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.curve.transform(c.t), c.expected, 1e-4) << c.name;
  // Monotonic: a travel never steps back.
  Curve curve = Curve::easeOutCubic();
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    double v = curve.transform(i / 100.0);
    EXPECT_GE(v, last) << i;
    last = v;
  }
}

class ImplicitAnimationTest : public ::testing::Test {
 protected:
  // The ticks refer to the clock, so the clock is declared first and destroyed last.
  VirtualClock clock;
  toolkit::ClockTicks ticks{clock};
  std::vector<double> applied;
  int done = 0;

  // Every animation made here starts at 0 and reports to the shared applied and done members,
  // which a test that makes several has to allow for.
  std::unique_ptr<toolkit::ImplicitAnimation> make(std::chrono::milliseconds duration, Curve curve) {
    auto animation = std::make_unique<toolkit::ImplicitAnimation>(ticks, duration, std::move(curve), 0.0,
                                                                  [this](double v) { applied.push_back(v); });
    animation->onDone([this] { ++done; });
    return animation;
  }
};

TEST_F(ImplicitAnimationTest, TravelsOverItsDurationOnItsCurveAndThenRests) {
  // A toast card's appearance: 220 ms, ease-out cubic.
  auto animation = make(220ms, Curve::easeOutCubic());
  animation->animateTo(1);
  EXPECT_TRUE(animation->running());
  clock.advance(Millis(112));  // seven frames of 16 ms
  EXPECT_NEAR(animation->value(), Curve::easeOutCubic().transform(112.0 / 220.0), 1e-9);
  // Now at 208 ms, the last frame before the 220 ms are over, so the travel must be close to its
  // target but not there.
  clock.advance(Millis(96));
  EXPECT_LT(animation->value(), 1);
  EXPECT_EQ(done, 0);
  clock.advance(Millis(16));  // 224 ms: past the end
  EXPECT_EQ(animation->value(), 1);
  EXPECT_EQ(applied.back(), 1);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(animation->running());
  // At rest no frame is asked for.
  EXPECT_EQ(ticks.tickCount(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  for (size_t i = 1; i < applied.size(); ++i) EXPECT_GE(applied[i], applied[i - 1]);
}

TEST_F(ImplicitAnimationTest, ANewTargetMidWayStartsFromTheValueShown) {
  auto animation = make(200ms, Curve::linear());
  animation->animateTo(100);
  clock.advance(Millis(96));
  double shown = animation->value();
  // 96 of 200 ms on a straight line towards 100 is 48.
  EXPECT_NEAR(shown, 48, 1e-9);
  animation->animateTo(0);  // reversed mid-way
  clock.advance(Millis(16));
  // The new travel takes a full 200 ms from 48 down to 0, so one frame of 16 ms leaves 48 * 0.92 =
  // 44.16.
  EXPECT_NEAR(animation->value(), shown * (1 - 16.0 / 200.0), 1e-9) << "no jump on reversal";
  clock.advance(Millis(200));
  EXPECT_EQ(animation->value(), 0);
  EXPECT_EQ(done, 1) << "the abandoned travel never reports done";
}

TEST_F(ImplicitAnimationTest, JumpsWhenMotionIsOffOrTheRowIsOffScreen) {
  list_test::GtkUp gtk;
  Gtk::Box row;
  Gtk::Label inner("x");
  row.add(inner);
  struct Case {
    const char* name;
    bool enabled;
    bool allowedOnRow;
    bool animates;
  };
  for (const Case& c : {Case{"enabled and allowed", true, true, true}, Case{"reduce motion", false, true, false},
                        Case{"row off screen", true, false, false}}) {
    applied.clear();
    auto animation = make(200ms, Curve::easeOut());
    animation->setEnabled(c.enabled);
    // The permission is set on the row while the guard names the label inside it, so the animation
    // has to look at the ancestors of its widget.
    toolkit::setAnimationsAllowed(row, c.allowedOnRow);
    animation->guard(inner);
    animation->animateTo(1);
    EXPECT_EQ(animation->running(), c.animates) << c.name;
    // No time has passed since animateTo, so a real travel still shows 0, while a jump has arrived
    // without waiting for a frame.
    EXPECT_EQ(animation->value(), c.animates ? 0 : 1) << c.name;
    clock.advance(Millis(250));
    EXPECT_EQ(animation->value(), 1) << c.name;
  }
}

TEST_F(ImplicitAnimationTest, APositionTravelsStraightAndRetargetsFromWhereItIs) {
  list_test::GtkUp gtk;
  toolkit::Point placed;
  toolkit::ImplicitPosition position(ticks, 320ms, Curve::linear(), {0, 0},
                                     [&](const toolkit::Point& p) { placed = p; });
  position.animateTo({320, 160});
  clock.advance(Millis(160));
  EXPECT_NEAR(placed.x, 160, 1e-9);
  EXPECT_NEAR(placed.y, 80, 1e-9);
  position.animateTo({0, 80});  // turned back half-way
  // Starting from (160, 80), half of the way to (0, 80) is (80, 80); y already has its target
  // value and must not move.
  clock.advance(Millis(160));
  EXPECT_NEAR(placed.x, 80, 1e-9);
  EXPECT_NEAR(placed.y, 80, 1e-9);
  clock.advance(Millis(160));
  EXPECT_EQ(placed, (toolkit::Point{0, 80}));
  // A jump is applied inside the call, so the check needs no clock advance.
  position.jumpTo({5, 5});
  EXPECT_EQ(placed, (toolkit::Point{5, 5}));
  EXPECT_FALSE(position.animation().running());
}

TEST_F(ImplicitAnimationTest, ColourOpacityAndSizeApplyToTheirWidgets) {
  list_test::GtkUp gtk;
  Gtk::Label label("x");
  Gdk::RGBA red("#ff0000");
  Gdk::RGBA blue("#0000ff");
  Gdk::RGBA shown = red;
  toolkit::ImplicitColour colour(ticks, 120ms, Curve::linear(), red, [&](const Gdk::RGBA& c) { shown = c; });
  toolkit::ImplicitOpacity opacity(ticks, label, 200ms, Curve::linear());
  toolkit::ImplicitSize size(ticks, label, toolkit::ImplicitSize::Axis::Height, 250ms, Curve::easeOut());
  colour.animateTo(blue);
  opacity.animateTo(0);
  size.animateTo(40);
  clock.advance(Millis(64));
  EXPECT_NEAR(shown.get_red(), 1 - 64.0 / 120.0, 1e-6);
  EXPECT_NEAR(shown.get_blue(), 64.0 / 120.0, 1e-6);
  // GTK 3 stores opacity in 8 bits, so the value read back is rounded and needs a wider tolerance
  // than the colours.
  EXPECT_NEAR(label.get_opacity(), 1 - 64.0 / 200.0, 1e-2);
  // 364 ms in all, past the longest of the three durations, 250 ms.
  clock.advance(Millis(300));
  EXPECT_EQ(shown, blue);
  EXPECT_EQ(label.get_opacity(), 0);
  int width = 0;
  int height = 0;
  label.get_size_request(width, height);
  EXPECT_EQ(height, 40);
  // A size request of -1 means unset: animating the height must leave the width alone.
  EXPECT_EQ(width, -1);
}

}  // namespace
