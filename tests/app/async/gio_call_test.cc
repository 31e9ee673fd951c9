#include "app/async/gio_call.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tests/app/async/async_fixture.h"

namespace plimo::async {
namespace {

using testing::AsyncTest;

class GioCallTest : public AsyncTest {
 protected:
  // A GIO-style call that completes when `finish` is called: the GTask it made, kept here.
  GioStart heldCall() {
    return [this](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      held = g_task_new(nullptr, cancellable, done, data);
      sawCancellable = cancellable;
    };
  }
  void finish(int value) {
    g_task_return_int(held, value);
    g_object_unref(held);
    held = nullptr;
  }

  GTask* held = nullptr;
  GCancellable* sawCancellable = nullptr;
};

TEST_F(GioCallTest, TheResultReachesTheAwaiterOnTheLoop) {
  std::optional<gssize> value;
  auto body = [&]() -> Task<void> {
    GioStart start = heldCall();
    GObjectPtr<GAsyncResult> result = co_await awaitGio(std::move(start));
    value = g_task_propagate_int(G_TASK(result.get()), nullptr);
  };
  Task<void> t = body();
  ASSERT_NE(held, nullptr);
  ASSERT_NE(sawCancellable, nullptr);
  finish(42);
  EXPECT_FALSE(value);  // never inside the call that completed it
  ASSERT_TRUE(spinReal([&] { return value.has_value(); }));
  EXPECT_EQ(*value, 42);
}

// The awaiting Task goes away first: the call is cancelled, and its late completion only drops the
// result (the sanitizer build catches a resumed freed frame).
TEST_F(GioCallTest, ALateCompletionAfterTheAwaiterIsGoneTouchesNothing) {
  bool resumed = false;
  {
    auto body = [&]() -> Task<void> {
      GioStart start = heldCall();
      co_await awaitGio(std::move(start));
      resumed = true;
    };
    Task<void> t = body();
    ASSERT_NE(held, nullptr);
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(sawCancellable));
  finish(7);
  spinReal([] { return false; }, 50);
  EXPECT_FALSE(resumed);
}

TEST_F(GioCallTest, AnAbortBeforeTheStartNeverStartsTheCall) {
  AbortTrigger trigger;
  trigger.abort();
  bool aborted = false;
  auto body = [&]() -> Task<void> {
    try {
      GioStart start = heldCall();
      AbortSignal signal = trigger.signal();
      co_await awaitGio(std::move(start), std::move(signal));
    } catch (const AbortedError&) {
      aborted = true;
    }
  };
  Task<void> t = body();
  ASSERT_TRUE(spinReal([&] { return aborted; }));
  EXPECT_EQ(held, nullptr);
}

// The call completed and its awaiter waits for its turn on the loop when the abort comes: the
// cancellable is left alone, since what the call handed out (a response's body stream) still
// depends on it; the awaiter gets the result and decides.
TEST_F(GioCallTest, AnAbortAfterTheCallCompletedLeavesItsCancellableAlone) {
  AbortTrigger trigger;
  std::optional<gssize> value;
  auto body = [&]() -> Task<void> {
    GioStart start = [this](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      sawCancellable = cancellable;
      GTask* task = g_task_new(nullptr, cancellable, nullptr, nullptr);
      g_task_return_int(task, 5);
      done(nullptr, G_ASYNC_RESULT(task), data);
      g_object_unref(task);
    };
    AbortSignal signal = trigger.signal();
    GObjectPtr<GAsyncResult> result = co_await awaitGio(std::move(start), std::move(signal));
    value = g_task_propagate_int(G_TASK(result.get()), nullptr);
  };
  Task<void> t = body();
  ASSERT_NE(sawCancellable, nullptr);
  ASSERT_FALSE(value);
  trigger.abort();
  EXPECT_FALSE(g_cancellable_is_cancelled(sawCancellable));
  ASSERT_TRUE(spinReal([&] { return value.has_value(); }));
  EXPECT_EQ(*value, 5);
}

}  // namespace
}  // namespace plimo::async
