/*
 * Pins down how a Task starts, suspends, resumes, fails and is destroyed, on a virtual clock that
 * moves only when a test advances it. Calling a coroutine runs its body at once up to the first
 * real suspension; advancing the clock then resumes what has come due, and the tests read the log
 * or local flags to see what ran and in which order. The bodies use locals by reference, so those
 * locals and the lambda itself must outlive the suspended task.
 */
#include "app/async/sleep.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

class TaskTest : public AsyncTest {};

Task<int> immediate(int v) { co_return v; }

Task<int> failing() {
  throw std::runtime_error("boom");
  // Not reached, but co_return is what makes this function a coroutine. Without it the exception
  // would leave the call itself instead of being kept in the Task.
  co_return 0;
}

TEST_F(TaskTest, RunsEagerlyUntilTheFirstSuspensionAndResumesOnTheClock) {
  auto body = [&]() -> Task<void> {
    log.push_back("start");
    co_await sleepFor(clock, 10ms);
    log.push_back("resumed");
  };
  log.push_back("before");
  Task<void> t = body();
  log.push_back("after call");
  EXPECT_FALSE(t.done());
  clock.advance(9ms);
  EXPECT_FALSE(t.done());
  clock.advance(1ms);
  EXPECT_TRUE(t.done());
  EXPECT_EQ(log, (std::vector<std::string>{"before", "start", "after call", "resumed"}));
}

TEST_F(TaskTest, AwaitingAFinishedTaskIsImmediate) {
  auto outer = [&]() -> Task<int> {
    Task<int> inner = immediate(7);
    EXPECT_TRUE(inner.done());
    int a = co_await inner;  // by reference
    int b = co_await immediate(5);
    co_return a + b;
  };
  Task<int> t = outer();
  ASSERT_TRUE(t.done());  // nothing suspended on the way
  auto check = [&]() -> Task<void> { EXPECT_EQ(co_await std::move(t), 12); };
  Task<void> c = check();
  EXPECT_TRUE(c.done());
  EXPECT_FALSE(c.failed());
}

TEST_F(TaskTest, ExceptionsTravelThroughCoAwait) {
  auto middle = [&]() -> Task<int> {
    // Sleeping first means the exception passes through a body resumed by the clock, while
    // failing() has already finished when it is awaited.
    co_await sleepFor(clock, 1ms);
    co_return co_await failing();
  };
  std::string caught;
  auto outer = [&]() -> Task<void> {
    try {
      co_await middle();
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  };
  Task<void> t = outer();
  clock.advance(1ms);
  ASSERT_TRUE(t.done());
  EXPECT_FALSE(t.failed());
  EXPECT_EQ(caught, "boom");

  // A synchronous throw is kept in the task too.
  Task<int> f = failing();
  EXPECT_TRUE(f.failed());
}

TEST_F(TaskTest, ParentResumesDirectlyWhenChildFinishes) {
  auto child = [&]() -> Task<int> {
    co_await sleepFor(clock, 5ms);
    log.push_back("child done");
    co_return 3;
  };
  auto parent = [&]() -> Task<void> {
    int v = co_await child();
    log.push_back("parent got " + std::to_string(v));
  };
  Task<void> t = parent();
  clock.advance(5ms);
  EXPECT_EQ(log, (std::vector<std::string>{"child done", "parent got 3"}));
}

TEST_F(TaskTest, DestroyingASuspendedTaskCancelsItsTimerAndItsChildren) {
  bool finished = false;
  // Its destructor reports that the child's frame was really destroyed; finished staying false
  // would also fit a frame that leaked.
  struct Guard {
    bool* destroyed;
    ~Guard() { *destroyed = true; }
  };
  bool frameGone = false;
  auto child = [&]() -> Task<void> {
    Guard g{&frameGone};
    co_await sleepFor(clock, 100ms);
    finished = true;
  };
  auto parent = [&]() -> Task<void> {
    co_await child();
    finished = true;
  };
  std::optional<Task<void>> t(parent());
  // The one timer is the child's. The parent waits on the child, whose Task is a temporary in the
  // parent's frame and so goes when that frame does.
  EXPECT_EQ(clock.pendingTimers(), 1u);
  t.reset();
  EXPECT_TRUE(frameGone);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(1s);
  EXPECT_FALSE(finished);
}

TEST_F(TaskTest, AwaiterOfADestroyedTaskGetsAbortedError) {
  auto slow = [&]() -> Task<int> {
    co_await sleepFor(clock, 100ms);
    co_return 1;
  };
  std::optional<Task<int>> shared(slow());
  std::string outcome;
  auto waiter = [&]() -> Task<void> {
    try {
      // Awaits by reference a task that the waiter does not own, so the task can be destroyed
      // while the waiter is still suspended on it.
      co_await *shared;
      outcome = "value";
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  };
  Task<void> w = waiter();
  shared.reset();
  EXPECT_EQ(outcome, "");  // resumed later, never inside the destruction
  clock.drain();
  EXPECT_EQ(outcome, "aborted");
  EXPECT_TRUE(w.done());
}

TEST_F(TaskTest, DestroyingTheTaskFromInsideItsBodyEndsItAtTheNextSuspension) {
  struct Owner {
    Task<void> task;
  };
  auto owner = std::make_unique<Owner>();
  bool afterDrop = false, afterSleep = false;
  auto body = [&]() -> Task<void> {
    co_await sleepFor(clock, 1ms);
    // The running frame cannot be freed under its own feet, so the body goes on to the next
    // co_await and ends there. The captures stay valid because they live in the test and not in
    // owner.
    owner.reset();  // drops the Task that runs this very body
    afterDrop = true;
    co_await sleepFor(clock, 1ms);
    afterSleep = true;
  };
  // The body has stopped at its first sleep by now, so the task is stored in owner before the
  // reset inside the body can run.
  owner->task = body();
  clock.advance(10ms);
  EXPECT_TRUE(afterDrop);
  EXPECT_FALSE(afterSleep);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TaskTest, SpawnRunsToCompletionAndLogsAnEscapingException) {
  bool ran = false;
  auto work = [&]() -> Task<void> {
    co_await sleepFor(clock, 1ms);
    ran = true;
    throw std::runtime_error("spawned failure");
  };
  ::testing::internal::CaptureStderr();
  spawn(work(), "unit");
  // This task has failed before spawn is called, so stderr must be captured ahead of both calls.
  // No handle remains after spawn, and the logged name tells which task failed.
  spawn(failing(), "sync");  // finished before spawn saw it
  clock.advance(1ms);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_NE(err.find("plimochat: unit: spawned failure"), std::string::npos) << err;
  EXPECT_NE(err.find("plimochat: sync: boom"), std::string::npos) << err;
}

TEST_F(TaskTest, TaskGroupForgetsFinishedStepsAndCancelsTheRest) {
  int done = 0;
  auto step = [&](Millis d) -> Task<void> {
    co_await sleepFor(clock, d);
    ++done;
  };
  {
    TaskGroup group("group");
    group.add(step(1ms));
    group.add(step(50ms));
    group.add([]() -> Task<void> { co_return; }());  // finished already: not kept
    // An empty task is accepted and not counted, so of the four added only the two sleeping steps
    // make up the size.
    group.add(Task<void>());
    EXPECT_EQ(group.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(group.size(), 1u);
  }
  // Leaving the block destroyed the group and with it the 50 ms step, so done stays at 1 even
  // after another second.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(1s);
  EXPECT_EQ(done, 1);
}

TEST_F(TaskTest, MovedFromTaskIsEmptyAndAwaitingItThrows) {
  Task<int> a = immediate(1);
  Task<int> b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_TRUE(b.done());
  bool threw = false;
  auto check = [&]() -> Task<void> {
    try {
      // Awaiting the emptied task throws at once instead of suspending for a result that cannot
      // come, so check() finishes without the clock moving.
      co_await a;
    } catch (const AbortedError&) {
      threw = true;
    }
  };
  Task<void> c = check();
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace plimo::async
