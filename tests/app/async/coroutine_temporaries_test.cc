// The project's compiler must keep each temporary of a co_await expression alive exactly once: g++ 12
// destroys a braced argument, or the value of a conditional, a second time when the awaited coroutine
// suspends. These cases double-free under that compiler; the sanitizer build turns that into a failure.

#include "app/async/sleep.h"
#include "app/async/task.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

// Counts its living copies; the text is long enough to live on the heap.
struct Mark {
  static inline int living = 0;
  std::string text;
  int value = 0;
  Mark(std::string t, int v) : text(std::move(t)), value(v) { ++living; }
  Mark(const Mark& other) : text(other.text), value(other.value) { ++living; }
  Mark(Mark&& other) noexcept : text(std::move(other.text)), value(other.value) { ++living; }
  ~Mark() { --living; }
};

class CoroutineTemporaries : public AsyncTest {
 protected:
  void SetUp() override { Mark::living = 0; }
  Task<int> later(Mark mark) {
    co_await sleepFor(clock, 5ms);
    co_return mark.value + int(mark.text.size());
  }
};

TEST_F(CoroutineTemporaries, BracedArgumentOfASuspendingCallLivesOnce) {
  auto caller = [&]() -> Task<int> { co_return co_await later(Mark{"a text too long to live inside the string", 2}); };
  Task<int> t = caller();
  EXPECT_FALSE(t.done());
  clock.advance(5ms);
  ASSERT_TRUE(t.done());
  auto check = [&]() -> Task<void> { EXPECT_EQ(co_await std::move(t), 43); };
  Task<void> c = check();
  EXPECT_TRUE(c.done());
  EXPECT_EQ(Mark::living, 0);
}

TEST_F(CoroutineTemporaries, ConditionalArgumentOfASuspendingCallLivesOnce) {
  auto caller = [&](bool first) -> Task<int> {
    co_return co_await later(first ? Mark{std::string(40, 'a'), 1} : Mark{std::string(30, 'b'), 2});
  };
  Task<int> a = caller(true);
  Task<int> b = caller(false);
  clock.advance(5ms);
  ASSERT_TRUE(a.done());
  ASSERT_TRUE(b.done());
  EXPECT_EQ(Mark::living, 0);
}

}  // namespace
}  // namespace plimo::async
