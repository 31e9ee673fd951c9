// The opacity fade on a virtual clock: each way over its own time, a reversal midway taking the
// share of its time that the distance back needs, a repeated target that does not start over, a jump
// for less motion, and no frame callback left once it rests.

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/controls/opacity_fade.h"

namespace plimo::testing {
namespace {

using std::chrono::milliseconds;

struct Step {
  std::optional<bool> show;  // what the step asks for, if anything
  bool animate = true;
  int advanceMs = 0;  // then the clock moves
  double value = 0;   // and the fade stands here
  bool moving = false;
};

struct Case {
  std::string name;
  bool startShown;
  std::vector<Step> steps;
};

TEST(OpacityFadeTest, EachWayTakesItsTimeAndAReversalItsShare) {
  const std::vector<Case> cases = {
      {"out over 180 ms", true, {{false, true, 90, 0.5, true}, {{}, true, 90, 0.0, false}}},
      {"in over 140 ms", false, {{true, true, 70, 0.5, true}, {{}, true, 70, 1.0, false}}},
      {"back in from half way takes half of 140 ms",
       true,
       {{false, true, 90, 0.5, true}, {true, true, 35, 0.75, true}, {{}, true, 35, 1.0, false}}},
      {"the same target again does not start over",
       true,
       {{false, true, 90, 0.5, true}, {false, true, 90, 0.0, false}}},
      {"less motion jumps, also midway", true, {{false, true, 60, 2.0 / 3, true}, {false, false, 0, 0.0, false}}},
      {"less motion while resting", false, {{true, false, 0, 1.0, false}}},
  };
  for (const Case& c : cases) {
    async::VirtualClock clock;
    Gtk::Label host("fading");
    std::vector<double> shown;
    OpacityFade fade(host, clock, milliseconds(140), milliseconds(180), [&](double v) { shown.push_back(v); },
                     c.startShown);
    ASSERT_FALSE(shown.empty()) << c.name << ": the first value is shown at once";
    EXPECT_EQ(shown.back(), c.startShown ? 1.0 : 0.0) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.show) fade.setShown(*step.show, step.animate);
      clock.advance(milliseconds(step.advanceMs));
      EXPECT_NEAR(fade.value(), step.value, 1e-9) << c.name << ", step " << i;
      EXPECT_EQ(fade.moving(), step.moving) << c.name << ", step " << i;
      if (!step.moving) {
        EXPECT_EQ(shown.back(), step.value) << c.name << ", step " << i << ": the end is shown without a frame";
        EXPECT_FALSE(fade.ticking()) << c.name << ", step " << i << ": no frame callback is left";
      }
    }
  }
}

}  // namespace
}  // namespace plimo::testing
