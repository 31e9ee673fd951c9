// Vanishing rows: one fallback timer per loop turn, reports of one turn removed in one change, the
// fallback removing what was not reported, and sign-out stopping it all.

#include <gtest/gtest.h>

#include <vector>

#include <sigc++/connection.h>

#include "app/async/microtask.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

// Drives the vanishing of deleted rows on a chat window settled with messages 1 to 4, with time
// moved by hand on the fixture's clock. A test marks rows with startVanishing and ends the turn by
// draining microtasks, then either reports the rows with vanished or advances the clock until the
// fallback acts. Timers and removals are checked after the drain, because the work of a turn is
// gathered until its end.
class AppStateVanishTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    chats_setup::settle(*state, bot, {message(1), message(2), message(3), message(4)}, true);
    // Connected after settle, so signals sent during that call are not counted.
    listening = state->signalChanged().connect([this] { ++changes; });
  }
  // The slot writes to a member of this class, which is destroyed before the state held by the
  // base fixture, so it must not stay connected past the test.
  void TearDown() override { listening.disconnect(); }

  // Ends the current loop turn (its microtasks run).
  void endTurn() { async::drainMicrotasks(); }
  void deleteInOneTurn(const std::vector<int64_t>& ids) {
    for (int64_t id : ids) state->historyState().startVanishing(bot, id);
    // Drained once after the whole loop: draining inside it would put each deletion in a turn of
    // its own, with its own timer.
    endTurn();
  }

  int changes = 0;
  sigc::connection listening;
};

TEST_F(AppStateVanishTest, ThreeDeletionsInOneTurnShareOneTimerAndLeaveInOneChange) {
  // Other parts of the state may have timers pending already, so the later checks compare with
  // this count instead of with zero.
  const size_t timersBefore = clock.pendingTimers();
  const bool cacheBefore = state->copies().cacheWritePending();
  deleteInOneTurn({1, 2, 3});
  EXPECT_EQ(state->historyState().vanishTimerCount(), 1u);
  EXPECT_EQ(clock.pendingTimers(), timersBefore + 1);
  // Still drawn while their rows shrink away.
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(state->historyState().vanishing().size(), 3u);

  // The deletions may have signalled changes themselves; from here only the removal counts.
  changes = 0;
  for (int64_t id : {1, 2, 3}) state->historyState().vanished(bot, id);
  endTurn();

  EXPECT_EQ(changes, 1);
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{4}));
  EXPECT_TRUE(state->historyState().vanishing().empty());
  EXPECT_EQ(state->historyState().vanishTimerCount(), 0u);
  // The fallback is cancelled; the change only started the device copies' write.
  EXPECT_TRUE(state->copies().cacheWritePending());
  // A cache write that was pending before is already in timersBefore, so the count is back where
  // it began; otherwise the removal has started that write and there is one timer more.
  EXPECT_EQ(clock.pendingTimers(), timersBefore + (cacheBefore ? 0 : 1));
}

TEST_F(AppStateVanishTest, TheFallbackRemovesWhatWasNotReportedAfterOneSecond) {
  deleteInOneTurn({1, 2, 3});
  state->historyState().vanished(bot, 1);
  state->historyState().vanished(bot, 2);
  endTurn();
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(state->historyState().vanishTimerCount(), 1u);

  // One millisecond short of the second, 999 of 1000, row 3 must still be there; the next advance
  // reaches the limit exactly.
  clock.advance(Millis(999));
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{3, 4}));
  changes = 0;
  clock.advance(Millis(1));
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{4}));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(state->historyState().vanishing().empty());
}

TEST_F(AppStateVanishTest, DeletionsOfLaterTurnsGetTimersOfTheirOwn) {
  deleteInOneTurn({1});
  clock.advance(Millis(500));
  deleteInOneTurn({2});
  EXPECT_EQ(state->historyState().vanishTimerCount(), 2u);
  // Row 1 was deleted at 0 ms and row 2 at 500 ms. This advance reaches 1000 ms, where only row 1
  // is due; the next reaches 1500 ms and takes row 2.
  clock.advance(Millis(500));
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{2, 3, 4}));
  clock.advance(Millis(500));
  EXPECT_EQ(windowIds(), (std::vector<int64_t>{3, 4}));
}

TEST_F(AppStateVanishTest, AVanishingMessageStaysDeletedForLaterPages) {
  deleteInOneTurn({2});
  EXPECT_TRUE(state->historyState().isDeleted(bot, 2));
  state->historyState().vanished(bot, 2);
  endTurn();
  // The deletion mark outlives the row, so that a page loaded later can't bring the message back.
  EXPECT_TRUE(state->historyState().isDeleted(bot, 2));
}

TEST_F(AppStateVanishTest, SignOutStopsTheFallbackAndForgetsTheRows) {
  deleteInOneTurn({1, 2});
  runStep(state->signOut())->get();
  EXPECT_TRUE(state->historyState().vanishing().empty());
  EXPECT_EQ(state->historyState().vanishTimerCount(), 0u);
  EXPECT_FALSE(state->historyState().isDeleted(bot, 1));
}

}  // namespace
}  // namespace plimo::testing
