/*
 * Exercises AbortTrigger and AbortSignal by themselves first, then the awaits that take a signal:
 * sleepFor and untilAborted. The coroutines run on the fixture's virtual clock, so a suspended one
 * moves on only when a test calls advance or drain. Each test reads a string, flag or counter that
 * a coroutine or callback sets, and these are declared before the Task or subscription that refers
 * to them, so that they outlive it.
 */
#include "app/async/abort.h"
#include "app/async/sleep.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

class AbortTest : public AsyncTest {
 protected:
  // Sleeps 1 s on the virtual clock and writes "slept" or "aborted".
  Task<void> sleepOneSecond(AbortSignal signal, std::string& outcome) {
    // The abort arrives as an exception out of the co_await, which skips the "slept" line.
    // Catching it here lets the Task end normally.
    try {
      co_await sleepFor(clock, 1s, signal);
      outcome = "slept";
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  }
};

TEST_F(AbortTest, DefaultSignalNeverAborts) {
  AbortSignal never;
  EXPECT_FALSE(never.aborted());
  EXPECT_FALSE(never.canAbort());
  EXPECT_EQ(never.cancellable(), nullptr);
  bool called = false;
  auto sub = never.connect([&] { called = true; });
  EXPECT_FALSE(sub.active());
  EXPECT_NO_THROW(never.throwIfAborted());
}

TEST_F(AbortTest, AbortFiresOnceInConnectionOrderAndCancelsTheCancellable) {
  AbortTrigger trigger;
  AbortSignal signal = trigger.signal();
  GCancellable* cancellable = signal.cancellable();
  ASSERT_NE(cancellable, nullptr);
  std::vector<int> calls;
  auto a = signal.connect([&] { calls.push_back(1); });
  auto b = signal.connect([&] { calls.push_back(2); });
  auto c = signal.connect([&] { calls.push_back(3); });
  // Dropping the middle subscription leaves a gap: the abort must run 1 and 3, still in connection
  // order.
  b.reset();
  trigger.abort();
  trigger.abort();
  AbortTrigger(trigger).abort();  // a copy is the same switch
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  EXPECT_TRUE(trigger.aborted());
  EXPECT_TRUE(signal.aborted());
  EXPECT_TRUE(g_cancellable_is_cancelled(cancellable));
  EXPECT_THROW(signal.throwIfAborted(), AbortedError);
}

TEST_F(AbortTest, ConnectingAfterTheAbortRunsAtOnceAndACancellableMadeLateIsCancelled) {
  AbortTrigger trigger;
  trigger.abort();
  bool called = false;
  // The callback has run before connect returns, so whatever it captures must be ready by then.
  auto sub = trigger.signal().connect([&] { called = true; });
  EXPECT_TRUE(called);
  EXPECT_TRUE(g_cancellable_is_cancelled(trigger.signal().cancellable()));
}

TEST_F(AbortTest, CallbackMayDropEveryHandleAndDisconnectOthers) {
  auto trigger = std::make_unique<AbortTrigger>();
  std::optional<AbortSubscription> second;
  bool secondRan = false;
  // Connected first, so it runs first and can disconnect the second before its turn. It also
  // destroys the trigger whose abort() is still on the stack, so abort() may not rely on that
  // object after a callback.
  auto first = trigger->signal().connect([&] {
    trigger.reset();  // the last handle goes away during the abort
    second.reset();
  });
  second.emplace(trigger->signal().connect([&] { secondRan = true; }));
  trigger->abort();
  EXPECT_FALSE(secondRan);
}

TEST_F(AbortTest, AnyAbortsWithTheFirstSource) {
  AbortTrigger a, b;
  AbortSignal both = AbortSignal::any({a.signal(), b.signal(), AbortSignal()});
  int calls = 0;
  auto sub = both.connect([&] { ++calls; });
  EXPECT_FALSE(both.aborted());
  b.abort();
  EXPECT_TRUE(both.aborted());
  a.abort();
  EXPECT_EQ(calls, 1);

  // One source has already aborted, so the combined signal starts out aborted instead of waiting
  // for a new event.
  AbortSignal already = AbortSignal::any({a.signal()});
  EXPECT_TRUE(already.aborted());
}

TEST_F(AbortTest, AbortBeforeAwaitingThrowsWithoutSchedulingAnything) {
  AbortTrigger trigger;
  trigger.abort();
  std::string outcome;
  // The call runs the coroutine at once. With the signal already aborted the await throws without
  // suspending, so the Task is done before any drain.
  Task<void> t = sleepOneSecond(trigger.signal(), outcome);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(outcome, "aborted");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(AbortTest, AbortWhileAwaitingResumesLaterWithAbortedErrorAndCancelsTheTimer) {
  AbortTrigger trigger;
  std::string outcome;
  Task<void> t = sleepOneSecond(trigger.signal(), outcome);
  clock.advance(500ms);
  trigger.abort();
  EXPECT_EQ(outcome, "");  // never resumed inside abort()
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.drain();
  EXPECT_EQ(outcome, "aborted");
  // Resumption came from the drain: the clock still stands at 500, not at the 1000 where the timer
  // was due.
  EXPECT_EQ(clock.monotonicMs(), 500);
}

TEST_F(AbortTest, AbortAfterTheSleepEndedChangesNothing) {
  AbortTrigger trigger;
  std::string outcome;
  // The lambda is named because the suspended coroutine reaches its captures through the closure,
  // and a temporary closure would be gone by then.
  auto body = [&]() -> Task<void> {
    co_await sleepFor(clock, 10ms, trigger.signal());
    outcome = "slept";
  };
  Task<void> t = body();
  clock.advance(10ms);
  trigger.abort();
  clock.drain();
  EXPECT_EQ(outcome, "slept");
  EXPECT_FALSE(t.failed());
}

TEST_F(AbortTest, UntilAbortedWaitsForTheSignal) {
  AbortTrigger trigger;
  bool ended = false;
  auto body = [&]() -> Task<void> {
    // An abort ends this wait normally, without AbortedError, so the next line runs.
    co_await untilAborted(trigger.signal());
    ended = true;
  };
  Task<void> t = body();
  clock.advance(1h);
  EXPECT_FALSE(ended);
  trigger.abort();
  clock.drain();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace plimo::async
