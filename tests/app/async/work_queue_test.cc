#include "app/async/work_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/off_loop.h"
#include "app/async/sleep.h"
#include "tests/app/async/async_fixture.h"

namespace plimo::async {
namespace {

using namespace std::chrono_literals;
using testing::AsyncTest;

class WorkQueueTest : public AsyncTest {};

// Steps run in the order they were queued however long each takes; a failed step reaches only its
// own caller, and a caller that drops its Task leaves its step to run all the same.
TEST_F(WorkQueueTest, StepsRunInQueueOrderAndAFailureStaysWithItsCaller) {
  WorkQueue queue;
  std::vector<std::string> order;
  auto step = [&](std::string name, Millis takes, bool fail) -> std::function<Task<void>()> {
    return [&, name, takes, fail]() -> Task<void> {
      co_await sleepFor(clock, takes);
      order.push_back(name);
      if (fail) throw std::runtime_error(name);
    };
  };
  Task<void> slow = queue.push(step("slow", 30ms, false));
  bool failedSeen = false;
  auto failing = [&]() -> Task<void> {
    try {
      co_await queue.push(step("failing", 1ms, true));
    } catch (const std::runtime_error&) {
      failedSeen = true;
    }
  };
  Task<void> second = failing();
  { Task<void> dropped = queue.push(step("dropped", 1ms, false)); }
  Task<void> last = queue.push(step("last", 1ms, false));
  EXPECT_FALSE(queue.quiet());

  clock.advance(100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "failing", "dropped", "last"}));
  EXPECT_TRUE(failedSeen);
  EXPECT_TRUE(queue.quiet());
}

// What the local stores do with a write they never report: the caller goes on, and so does the queue.
TEST_F(WorkQueueTest, ASettledPushNeverFailsItsCallerAndTheQueueGoesOn) {
  WorkQueue queue;
  std::vector<std::string> order;
  std::function<Task<void>()> broken = [&]() -> Task<void> {
    order.push_back("broken");
    throw std::runtime_error("disk gone");
    co_return;
  };
  std::function<Task<void>()> next = [&]() -> Task<void> {
    order.push_back("next");
    co_return;
  };
  int settled = 0;
  auto caller = [&](std::function<Task<void>()> step, std::string area) -> Task<void> {
    co_await queue.pushSettled(std::move(step), std::move(area));
    ++settled;
  };
  Task<void> quiet = caller(broken, "");
  Task<void> logged = caller(broken, "test store");
  Task<void> after = caller(next, "");
  clock.advance(1ms);
  EXPECT_EQ(settled, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"broken", "broken", "next"}));
}

TEST_F(WorkQueueTest, OffLoopWorkHandsItsValueOrItsFailureBackOnTheLoop) {
  std::function<int()> work = [] { return 6 * 7; };
  std::function<int()> broken = []() -> int { throw std::runtime_error("disk gone"); };
  int value = 0;
  std::string failure;
  bool finished = false;
  auto body = [&]() -> Task<void> {
    value = co_await runOffLoop<int>(std::move(work));
    try {
      co_await runOffLoop<int>(std::move(broken));
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    finished = true;
  };
  Task<void> t = body();
  ASSERT_TRUE(spinReal([&] { return finished; }));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(failure, "disk gone");
}

}  // namespace
}  // namespace plimo::async
