/*
 * Checks Memo, which lets concurrent callers share one run of an asynchronous function, and
 * Deferred, a result that is settled once and can be awaited by many. Runs made by counted sleep
 * on the virtual clock, and collect turns each outcome into a log line, "a=1" or "a!error".
 * Comparing the log therefore shows both which run served a caller and the order of resumption.
 */
#include "app/async/deferred.h"
#include "app/async/memo.h"
#include "app/async/sleep.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

class MemoTest : public AsyncTest {
 protected:
  // A run that takes `d` of virtual time and gives the number of its start.
  std::function<Task<int>()> counted(Millis d) {
    // The coroutine reads its captures through the closure, so the function object has to outlive
    // the run.
    return [this, d]() -> Task<int> {
      int n = ++runs;
      co_await sleepFor(clock, d);
      // Read after the sleep, so what counts is the flag's value when the run ends, not when it
      // starts.
      if (failNext) throw std::runtime_error("run failed");
      co_return n;
    };
  }

  // The function and name are taken by value so that the frame owns them while suspended. The memo
  // is only a reference and is not used after the await, because one test destroys it meanwhile.
  Task<void> collect(Memo<int>& memo, std::function<Task<int>()> run, std::string name) {
    try {
      int v = co_await memo.get(run);
      log.push_back(name + "=" + std::to_string(v));
    } catch (const std::exception& e) {
      log.push_back(name + "!" + e.what());
    }
  }

  int runs = 0;
  bool failNext = false;
};

TEST_F(MemoTest, ConcurrentCallersShareOneRunAndResumeInOrder) {
  Memo<int> memo;
  auto run = counted(10ms);
  Task<void> a = collect(memo, run, "a");
  // b and c join halfway; the run still ends at 10 ms and gives all three its number, 1.
  clock.advance(5ms);
  Task<void> b = collect(memo, run, "b");
  Task<void> c = collect(memo, run, "c");
  EXPECT_TRUE(memo.pending());
  clock.advance(5ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(memo.pending());
  EXPECT_EQ(log, (std::vector<std::string>{"a=1", "b=1", "c=1"}));
}

TEST_F(MemoTest, FailureIsSharedAndTheNextGetStartsANewRun) {
  Memo<int> memo;
  auto run = counted(10ms);
  failNext = true;
  Task<void> a = collect(memo, run, "a");
  Task<void> b = collect(memo, run, "b");
  clock.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a!run failed", "b!run failed"}));
  failNext = false;
  Task<void> c = collect(memo, run, "c");
  clock.advance(10ms);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(log.back(), "c=2");
}

TEST_F(MemoTest, RunThatFinishesSynchronouslySettlesAtOnce) {
  Memo<int> memo;
  int calls = 0;
  auto run = [&]() -> Task<int> { co_return ++calls; };
  Task<void> a = collect(memo, run, "a");
  // The first run had finished before this call, and a finished result is not kept, so a second
  // run starts and gives 2.
  Task<void> b = collect(memo, run, "b");
  EXPECT_FALSE(memo.pending());
  clock.drain();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"a=1", "b=2"}));

  Memo<int> throwing;
  // With no co_await or co_return this is an ordinary function: it throws from the call itself,
  // before any Task exists. The caller must still see a normal failure.
  auto bad = []() -> Task<int> { throw std::runtime_error("no start"); };
  Task<void> c = collect(throwing, bad, "c");
  clock.drain();
  EXPECT_EQ(log.back(), "c!no start");
}

TEST_F(MemoTest, ResetStartsAFreshRunWhileTheOldOneServesItsCallers) {
  Memo<int> memo;
  auto run = counted(10ms);
  Task<void> a = collect(memo, run, "a");
  // Detaches the running call without cancelling it: a still gets 1, while b starts run 2.
  memo.reset();
  Task<void> b = collect(memo, run, "b");
  clock.advance(10ms);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"a=1", "b=2"}));
}

TEST_F(MemoTest, AwaiterThatGoesAwayLeavesTheOthersServed) {
  Memo<int> memo;
  auto run = counted(10ms);
  std::optional<Task<void>> a(collect(memo, run, "a"));
  Task<void> b = collect(memo, run, "b");
  // a is the caller that started the run, yet the run must go on because b waits for it too.
  a.reset();
  clock.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"b=1"}));
}

TEST_F(MemoTest, DestroyingTheMemoCancelsTheRunAndFailsItsAwaiters) {
  auto memo = std::make_unique<Memo<int>>();
  auto run = counted(10ms);
  Task<void> a = collect(*memo, run, "a");
  // The memo owns the run, so destroying it removes the sleep's timer at once; the awaiter gets
  // its exception when the clock next runs.
  memo.reset();
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a!memoised run cancelled"}));
}

TEST_F(MemoTest, VoidMemo) {
  Memo<void> memo;
  int runsVoid = 0;
  auto run = [&]() -> Task<void> {
    ++runsVoid;
    co_await sleepFor(clock, 1ms);
  };
  int done = 0;
  auto caller = [&]() -> Task<void> {
    co_await memo.get(run);
    ++done;
  };
  Task<void> a = caller(), b = caller();
  clock.advance(1ms);
  EXPECT_EQ(runsVoid, 1);
  EXPECT_EQ(done, 2);
}

TEST_F(MemoTest, DeferredResolvesEveryWaiterOnceAndLateWaitersAtOnce) {
  Deferred<std::string> d;
  std::vector<std::string> got;
  auto waiter = [&]() -> Task<void> { got.push_back(co_await d.wait()); };
  Task<void> a = waiter(), b = waiter();
  d.resolve("x");
  // Only the first settlement counts; this value and the rejection after it are ignored.
  d.resolve("y");
  d.reject(std::make_exception_ptr(std::runtime_error("late")));
  EXPECT_TRUE(got.empty());
  clock.drain();
  // Already settled, so the wait goes straight on and the third "x" is there without another
  // drain.
  Task<void> c = waiter();
  EXPECT_EQ(got, (std::vector<std::string>{"x", "x", "x"}));

  Deferred<> failed;
  std::string what;
  auto w2 = [&]() -> Task<void> {
    try {
      co_await failed.wait();
    } catch (const std::exception& e) {
      what = e.what();
    }
  };
  Task<void> e = w2();
  failed.reject(std::make_exception_ptr(std::runtime_error("nope")));
  clock.drain();
  EXPECT_EQ(what, "nope");
}

}  // namespace
}  // namespace plimo::async
