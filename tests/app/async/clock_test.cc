/*
 * Drives VirtualClock, Timer and sleepFor, then repeats the main cases on the real clock. Virtual
 * time stands still until advance or runUntil moves it, and callbacks run inside that call at
 * their own due times, so exact milliseconds can be compared. The real-clock tests spin the main
 * context instead and allow loose bounds.
 */
#include "app/async/clock.h"
#include "app/async/sleep.h"
#include "app/async/virtual_clock.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

class ClockTest : public AsyncTest {};

TEST_F(ClockTest, VirtualTimersFireInTimeOrderAtTheirDueTimes) {
  std::vector<std::pair<std::string, int64_t>> fired;
  auto note = [&](std::string name) {
    // The name is copied because the parameter is gone when the timer fires; the rest stays alive
    // for the whole test.
    return [&, name] { fired.emplace_back(name, clock.monotonicMs()); };
  };
  clock.schedule(30ms, note("c"));
  clock.schedule(10ms, note("a"));
  clock.schedule(10ms, note("a2"));  // same due time: scheduling order
  uint64_t cancelled = clock.schedule(20ms, note("x"));
  clock.schedule(20ms, note("b"));
  clock.cancel(cancelled);
  clock.cancel(cancelled);  // twice: ignored
  clock.cancel(999);        // unknown: ignored
  clock.advance(25ms);
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, int64_t>>{{"a", 10}, {"a2", 10}, {"b", 20}}));
  EXPECT_EQ(clock.monotonicMs(), 25);
  // "c" is due at 30 and the clock stands at 25, which leaves 5.
  EXPECT_EQ(clock.nextTimerInMs(), 5);
  clock.advance(5ms);
  EXPECT_EQ(fired.back(), (std::pair<std::string, int64_t>{"c", 30}));
}

TEST_F(ClockTest, TimersScheduledByTimersRunWithinTheSameAdvance) {
  std::vector<int64_t> at;
  // The function captures itself by reference, so it has to stay in scope while links of the chain
  // are pending.
  std::function<void()> chain = [&] {
    at.push_back(clock.monotonicMs());
    if (at.size() < 5) clock.schedule(7ms, chain);
  };
  clock.schedule(7ms, chain);
  clock.schedule(0ms, [&] { at.push_back(-1); });  // due now: runs at the first drain
  // Links due at 7 and 14 fall within the 20 ms; the one at 21 has to wait for the next advance.
  clock.advance(20ms);
  EXPECT_EQ(at, (std::vector<int64_t>{-1, 7, 14}));
  clock.advance(100ms);
  // The -1 counts towards the five entries, so the chain ends at 28 and schedules nothing for 35.
  EXPECT_EQ(at, (std::vector<int64_t>{-1, 7, 14, 21, 28}));
}

TEST_F(ClockTest, WallTimeFollowsMonotonicTimeAndCanBeSet) {
  VirtualClock c(1000, 5000);
  c.advance(250ms);
  EXPECT_EQ(c.monotonicMs(), 1250);
  EXPECT_EQ(c.wallMs(), 5250);
  // Setting the wall time must leave monotonic time alone: after 1 more ms they read 101 and 1251.
  c.setWallMs(100);
  c.advance(1ms);
  EXPECT_EQ(c.wallMs(), 101);
  EXPECT_EQ(c.monotonicMs(), 1251);
}

TEST_F(ClockTest, FiveMinutesOfPeriodicPingsRunInWellUnderASecond) {
  Timer ping(clock);
  std::vector<int64_t> at;
  ping.startPeriodic(25s, [&] { at.push_back(clock.monotonicMs()); });
  auto started = std::chrono::steady_clock::now();
  // 300 s / 25 s gives 12 pings, the last one due exactly at the end of the advance, which is
  // still included.
  clock.advance(300s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(at.size(), 12u);
  EXPECT_EQ(at.front(), 25000);
  EXPECT_EQ(at.back(), 300000);
  EXPECT_LT(took, 500ms);
}

TEST_F(ClockTest, TimerIsReplacedStoppedAndCancelledWithItsOwner) {
  int a = 0, b = 0;
  {
    Timer t(clock);
    t.start(10ms, [&] { ++a; });
    t.start(20ms, [&] { ++b; });  // replaces the first
    EXPECT_TRUE(t.running());
    // At 15 ms the replaced timer (due at 10) must have stayed silent and the new one (due at 20)
    // is not yet due. The stop then has to hold while the clock passes 20.
    clock.advance(15ms);
    EXPECT_EQ(a, 0);
    t.stop();
    EXPECT_FALSE(t.running());
    clock.advance(15ms);
    EXPECT_EQ(b, 0);
    // Left pending on purpose, so that the destructor at the end of this scope has something to
    // cancel.
    t.start(5ms, [&] { ++b; });
  }
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(1s);
  EXPECT_EQ(b, 0);
}

TEST_F(ClockTest, TimerCallbackMayStopRestartOrDestroyItsTimer) {
  auto owned = std::make_unique<Timer>(clock);
  int fires = 0;
  owned->startPeriodic(10ms, [&] {
    // Destroys the Timer from inside its own callback, so the Timer may not touch itself or rearm
    // once the callback returns. It fires at 10 and 20 only.
    if (++fires == 2) owned.reset();
  });
  clock.advance(100ms);
  EXPECT_EQ(fires, 2);
  EXPECT_EQ(clock.pendingTimers(), 0u);

  Timer restarting(clock);
  std::vector<int64_t> at;
  std::function<void()> again = [&] {
    at.push_back(clock.monotonicMs());
    // A start made inside the callback must survive the clean-up of the shot that is just ending,
    // or the chain would stop after one entry.
    if (at.size() < 3) restarting.start(3ms, again);
  };
  restarting.start(3ms, again);
  clock.advance(100ms);
  // The first half left the clock at 100, hence 103, 106 and 109.
  EXPECT_EQ(at, (std::vector<int64_t>{103, 106, 109}));
  EXPECT_FALSE(restarting.running());
}

TEST_F(ClockTest, MovedTimerKeepsRunning) {
  int fires = 0;
  Timer a(clock);
  a.start(10ms, [&] { ++fires; });
  Timer b(std::move(a));
  EXPECT_FALSE(a.running());
  EXPECT_TRUE(b.running());
  VirtualClock other;
  Timer c(other);
  // c was built on another clock, so the assignment has to carry over the pending shot together
  // with the clock it was scheduled on.
  c = std::move(b);
  clock.advance(10ms);
  EXPECT_EQ(fires, 1);
}

TEST_F(ClockTest, SleepForWaitsVirtualTime) {
  bool woke = false;
  auto body = [&]() -> Task<void> {
    co_await sleepFor(clock, 20s);
    woke = true;
  };
  Task<void> t = body();
  clock.advance(19999ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  EXPECT_TRUE(woke);

  // Zero delay still goes through the clock: not inline.
  bool zero = false;
  auto body0 = [&]() -> Task<void> {
    co_await sleepFor(clock, 0ms);
    zero = true;
  };
  Task<void> t0 = body0();
  EXPECT_FALSE(zero);
  clock.drain();
  EXPECT_TRUE(zero);
}

TEST_F(ClockTest, RunUntilMovesTimeOnlyWithinItsLimit) {
  bool woke = false;
  auto body = [&]() -> Task<void> {
    co_await sleepFor(clock, 5s);
    woke = true;
  };
  Task<void> t = body();
  // Zero allowance leaves the clock at 0, and 4 s falls short of the 5 s sleep. The last call
  // reaches the sleep's end, and the clock stops at exactly 5000.
  EXPECT_FALSE(clock.runUntil([&] { return woke; }, 0ms, 50ms, 5ms));
  EXPECT_EQ(clock.monotonicMs(), 0);
  EXPECT_FALSE(clock.runUntil([&] { return woke; }, 4s, 50ms, 5ms));
  EXPECT_TRUE(clock.runUntil([&] { return woke; }, 5s, 2000ms, 5ms));
  EXPECT_EQ(clock.monotonicMs(), 5000);
}

TEST_F(ClockTest, RealClockSleepsAboutTwentyMilliseconds) {
  Clock& real = Clock::real();
  bool woke = false;
  int64_t start = real.monotonicMs();
  auto body = [&]() -> Task<void> {
    co_await sleepFor(real, 20ms);
    woke = true;
  };
  Task<void> t = body();
  ASSERT_TRUE(spinReal([&] { return woke; }));
  EXPECT_GE(real.monotonicMs() - start, 19);
  // g_get_real_time returns microseconds, so it is divided down to milliseconds before comparing.
  int64_t wallDelta = real.wallMs() - g_get_real_time() / 1000;
  EXPECT_LE(std::abs(wallDelta), 1000);
}

TEST_F(ClockTest, RealClockCancelledTimerNeverFires) {
  Clock& real = Clock::real();
  bool fired = false, other = false;
  uint64_t id = real.schedule(5ms, [&] { fired = true; });
  // Due after the cancelled timer, so once this one has fired, a failed cancel would already have
  // shown.
  real.schedule(15ms, [&] { other = true; });
  real.cancel(id);
  ASSERT_TRUE(spinReal([&] { return other; }));
  EXPECT_FALSE(fired);

  // Destroying a suspended sleep on the real clock removes its GLib source.
  std::optional<Task<void>> t;
  bool woke = false;
  auto body = [&]() -> Task<void> {
    co_await sleepFor(real, 5ms);
    woke = true;
  };
  t.emplace(body());
  t.reset();
  bool later = false;
  // Outlasts the 5 ms sleep whose frame was just destroyed, giving a leftover source time to fire.
  real.schedule(20ms, [&] { later = true; });
  ASSERT_TRUE(spinReal([&] { return later; }));
  EXPECT_FALSE(woke);
}

}  // namespace
}  // namespace plimo::async
