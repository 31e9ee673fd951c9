/*
 * Runs WindowQuit with a fake window and quit hooks on a virtual clock. A quit asks the hooks and
 * the pending cleanup, hides the window while any of them is under way and destroys it once they
 * have settled or reached their bounds. The tests wait for the window to be hidden before they
 * advance the clock, and read the order of steps from the window's log. A quit whose destroy fails
 * ends with the error and can be started again.
 */
#include "app/desktop/window_quit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/desktop/quit_hooks.h"
#include "tests/desktop/fake_window.h"
#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::FakeWindow;
using testing::runTask;
using testing::runUntil;

class WindowQuitTest : public ::testing::Test {
 protected:
  WindowQuitTest() { quit.beforeQuit = [this] { return hooks.run(); }; }

  long destroyed() const { return std::count(window.log.begin(), window.log.end(), "destroy"); }

  async::VirtualClock clock;
  FakeWindow window;
  QuitHooks hooks{clock};
  // Declared last and so destroyed first, while the window, clock and hooks it refers to still
  // exist.
  WindowQuit quit{window, clock};
};

TEST_F(WindowQuitTest, NothingToWaitForDestroysTheWindowAtOnce) {
  runTask(quit.quit());
  // No hide comes before the destroy, since nothing keeps the quit waiting.
  EXPECT_EQ(window.log, std::vector<std::string>{"destroy"});
}

// A live call and a storage delete: the window goes from the screen, and the process ends only once
// every hook settled or reached its bound, whichever comes first.
TEST_F(WindowQuitTest, TheWindowIsDestroyedOnlyOnceEveryHookSettledOrReachedItsBound) {
  struct Case {
    const char* name;
    bool callEnds;  // the hang-up is confirmed after 500 ms; otherwise it never is
    // The delete settles at 1000 ms. With the call over at 500 the later of the two decides, 1000;
    // without its end the call's own bound of 3000 does.
    long destroyedAt;
  } cases[] = {{"the call's end is confirmed", true, 1000}, {"the call's end never comes", false, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window, hooks and quit hide the fixture's own, so each case starts with an empty log.
    // Only the clock is shared, and the bounds count from the time the hooks are asked.
    FakeWindow window;
    QuitHooks hooks(clock);
    async::Deferred<void> hangUp, deleted;
    hooks.join("storage deletes", [&] { return std::optional(deleted); }, async::Millis(5000));
    hooks.join("calls", [&] { return std::optional(hangUp); }, async::Millis(3000));
    WindowQuit quit(window, clock);
    quit.beforeQuit = [&] { return hooks.run(); };
    async::Task<void> quitting = quit.quit();
    ASSERT_TRUE(runUntil([&] { return !window.visible; }));
    EXPECT_TRUE(quit.quitting());
    // The virtual time at which the window was destroyed.
    long at = 0;
    // Work is resolved before the loop is drained and the log read, so a destroy is seen at the
    // same time as its cause and not one step of 100 ms later. The stop at 5000 ends the loop if
    // no destroy comes.
    for (;; at += 100) {
      if (at == 500 && c.callEnds) hangUp.resolve();
      if (at == 1000) deleted.resolve();
      testing::drainPending();
      if (std::count(window.log.begin(), window.log.end(), "destroy") > 0 || at >= 5000) break;
      clock.advance(async::Millis(100));
    }
    runTask(std::move(quitting));
    EXPECT_EQ(at, c.destroyedAt);
    EXPECT_EQ(window.log, (std::vector<std::string>{"hide", "destroy"}));
  }
}

TEST_F(WindowQuitTest, ASecondRequestJoinsTheRunningQuitAndASignOutIsWaitedFor) {
  async::Deferred<void> signOut;
  int asked = 0;
  quit.pendingCleanup = [&] {
    ++asked;
    return std::optional(signOut);
  };
  async::Task<void> first = quit.quit();
  async::Task<void> second = quit.quit();
  ASSERT_TRUE(runUntil([&] { return !window.visible; }));
  clock.advance(async::Millis(1000));
  EXPECT_EQ(destroyed(), 0);
  signOut.resolve();
  runTask(std::move(first));
  runTask(std::move(second));
  // The second request did not ask for the cleanup again; it waited on the quit already running.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(destroyed(), 1);
}

TEST_F(WindowQuitTest, AFailedQuitCallsTheExitOffAndMayBeAskedAgain) {
  int aborted = 0;
  quit.quitAborted = [&] { ++aborted; };
  window.destroyFails = true;
  // The error reaches the caller of quit(), and by then quitAborted has been called and quitting()
  // is false again.
  EXPECT_THROW(runTask(quit.quit()), std::runtime_error);
  EXPECT_EQ(aborted, 1);
  EXPECT_FALSE(quit.quitting());
  window.destroyFails = false;
  runTask(quit.quit());
  EXPECT_EQ(destroyed(), 2);
  EXPECT_EQ(aborted, 1);
}

}  // namespace
}  // namespace plimo::desktop
