/*
 * Drives a DesktopPresence by hand and checks the three flags it keeps (focused, minimised,
 * hidden) and what it derives from them. Time comes from a virtual clock, so the short grace
 * period after a blur is stepped through to the exact millisecond. The fixture's presence counts
 * its change reports and records each visibility it announces; tests that need an untouched or
 * differently prepared presence build their own on the same clock.
 */
#include "app/desktop/desktop_presence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"

namespace plimo::desktop {
namespace {

using async::Millis;

class DesktopPresenceTest : public ::testing::Test {
 protected:
  DesktopPresenceTest() {
    // Both callbacks write to members declared after presence, so they are set in the constructor
    // body, when those members already exist.
    presence.onChange = [this] { ++changes; };
    presence.onVisible = [this](bool visible) { visibility.push_back(visible); };
  }

  async::VirtualClock clock;
  DesktopPresence presence{clock};
  int changes = 0;
  std::vector<bool> visibility;
};

TEST_F(DesktopPresenceTest, ABlurredWindowWasInFrontForSixHundredMilliseconds) {
  presence.focus();
  EXPECT_TRUE(presence.wasInFrontJustNow());
  presence.blur();
  // The limit is exclusive: 599 ms after the blur the window still counts as just in front, and at
  // exactly 600 ms it no longer does.
  clock.advance(Millis(599));
  EXPECT_TRUE(presence.wasInFrontJustNow());
  clock.advance(Millis(1));
  EXPECT_FALSE(presence.wasInFrontJustNow());
  // A window never blurred and not focused was not in front.
  DesktopPresence fresh(clock);
  // A new presence starts out focused, so hidden() is needed to take the focus away without a
  // blur() that would record a time.
  fresh.hidden();
  EXPECT_FALSE(fresh.wasInFrontJustNow());
}

TEST_F(DesktopPresenceTest, HidingOrMinimisingOnPurposeForgetsTheLastBlur) {
  for (const auto& step : std::vector<std::function<void(DesktopPresence&)>>{
           [](DesktopPresence& p) { p.hidden(); },
           [](DesktopPresence& p) { p.blurred(); },
           [](DesktopPresence& p) { p.windowEvent("hide"); },
       }) {
    DesktopPresence p(clock);
    // The clock stands still between the blur and the step, so the blur is 0 ms old. A false
    // answer can then only come from the step having dropped it.
    p.blur();
    step(p);
    EXPECT_FALSE(p.wasInFrontJustNow());
  }
}

TEST_F(DesktopPresenceTest, AMinimisedOrHiddenWindowIsNeverActiveEvenWhenFocused) {
  presence.focus();
  EXPECT_TRUE(presence.active());
  presence.minimize();
  EXPECT_TRUE(presence.focused());
  EXPECT_FALSE(presence.active());
  // Minimising leaves the focused flag set, and that flag alone keeps this answer true although
  // active() is already false.
  EXPECT_TRUE(presence.wasInFrontJustNow());

  DesktopPresence hidden(clock);
  hidden.windowEvent("hide");
  hidden.focusAnswer(true);
  EXPECT_TRUE(hidden.focused());
  EXPECT_FALSE(hidden.active());
}

TEST_F(DesktopPresenceTest, EachEventSetsTheFlagsOfTheTable) {
  struct Row {
    const char* event;
    std::function<void(DesktopPresence&)> run;
    bool focused, minimized, hidden;
  };
  // Every row starts from focused, minimised and hidden all set, to see which flags an event leaves.
  const Row rows[] = {
      {"hidden()", [](DesktopPresence& p) { p.hidden(); }, false, true, true},
      {"focus", [](DesktopPresence& p) { p.focus(); }, true, true, false},
      {"blur", [](DesktopPresence& p) { p.blur(); }, false, true, true},
      {"minimise", [](DesktopPresence& p) { p.minimize(); }, true, true, true},
      {"restore", [](DesktopPresence& p) { p.restore(); }, true, false, false},
      {"show", [](DesktopPresence& p) { p.windowEvent("show"); }, true, false, false},
      {"shown()", [](DesktopPresence& p) { p.shown(); }, true, false, false},
      {"hide", [](DesktopPresence& p) { p.windowEvent("hide"); }, false, true, true},
      {"blurred()", [](DesktopPresence& p) { p.blurred(); }, false, true, true},
      {"other event", [](DesktopPresence& p) { p.windowEvent("move"); }, true, true, true},
      {"focus answer", [](DesktopPresence& p) { p.focusAnswer(false); }, false, true, true},
  };
  for (const Row& row : rows) {
    DesktopPresence p(clock);
    p.minimize();
    p.windowEvent("hide");
    // The focus answer has to come last, because the hide before it clears the focused flag. It
    // sets only that flag, which leaves the window focused, minimised and hidden at once.
    p.focusAnswer(true);
    ASSERT_TRUE(p.focused() && p.minimized() && p.windowHidden());
    row.run(p);
    EXPECT_EQ(p.focused(), row.focused) << row.event;
    EXPECT_EQ(p.minimized(), row.minimized) << row.event;
    EXPECT_EQ(p.windowHidden(), row.hidden) << row.event;
  }
}

TEST_F(DesktopPresenceTest, OnlyARealChangeIsReportedAndTheAnimationsFollowVisibility) {
  presence.watch();
  // A second watch() must not announce the visibility again: the list still holds the single true
  // from the first call.
  presence.watch();
  EXPECT_EQ(visibility, std::vector<bool>{true});
  EXPECT_TRUE(presence.watching());
  presence.focus();  // already focused and shown
  presence.restore();
  EXPECT_EQ(changes, 0);
  presence.minimize();
  presence.restore();
  presence.blur();
  EXPECT_EQ(changes, 3);
  // Each change after the first announcement adds one entry: minimise gives false, restore gives
  // true, and blur gives true again because a window without the focus can still be seen.
  EXPECT_EQ(visibility, (std::vector<bool>{true, false, true, true}));
}

TEST_F(DesktopPresenceTest, ACloseRequestGoesToTheHandlerOnlyWhenOneIsSet) {
  presence.closeRequested();  // nobody to hand it to: nothing happens
  int closes = 0;
  presence.onCloseRequest = [&] { ++closes; };
  presence.closeRequested();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace plimo::desktop
