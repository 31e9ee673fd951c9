/*
 * Checks when queued microtasks run, what a throwing one does, and which GLib main context drains
 * them. Jobs append to the fixture's log, the test then iterates a context or drains directly, and
 * the order of the log is the evidence.
 */
#include "app/async/microtask.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plimo::async {
namespace {

using testing::AsyncTest;

class MicrotaskTest : public AsyncTest {};

TEST_F(MicrotaskTest, RunInOrderWithNestedOnesInTheSameDrainBeforeOtherSources) {
  GSource* idle = g_idle_source_new();  // default-idle priority: must wait for every microtask
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("idle");
        return G_SOURCE_REMOVE;
      },
      &log, nullptr);
  g_source_attach(idle, scope.context());
  g_source_unref(idle);

  // Nested jobs go to the back of the queue: a and b run first, then c and d which they queued,
  // then e. Running nested jobs at once would give a, c, e, b, d.
  queueMicrotask([&] {
    log.push_back("a");
    queueMicrotask([&] {
      log.push_back("c");
      queueMicrotask([&] { log.push_back("e"); });
    });
  });
  queueMicrotask([&] {
    log.push_back("b");
    queueMicrotask([&] { log.push_back("d"); });
  });
  EXPECT_TRUE(log.empty());  // never inline
  // A single iteration must run all five jobs. The idle source waits, since GLib dispatches only
  // the highest ready priority in one iteration.
  g_main_context_iteration(scope.context(), FALSE);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  while (g_main_context_iteration(scope.context(), FALSE)) {
  }
  EXPECT_EQ(log.back(), "idle");
}

TEST_F(MicrotaskTest, AThrowingMicrotaskIsLoggedAndTheDrainGoesOn) {
  ::testing::internal::CaptureStderr();
  queueMicrotask([] { throw std::runtime_error("bad job"); });
  queueMicrotask([&] { log.push_back("after"); });
  // Drains without iterating the context. The exception must stay inside the drain, or the second
  // job would be left in the queue.
  drainMicrotasks();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, (std::vector<std::string>{"after"}));
  EXPECT_NE(err.find("plimochat: microtask: bad job"), std::string::npos);
  EXPECT_EQ(pendingMicrotasks(), 0u);
}

TEST_F(MicrotaskTest, QueueFollowsTheThreadDefaultContext) {
  // Jobs queued while another context is thread-default run when that context is iterated.
  GMainContext* other = g_main_context_new();
  // Must come before the queueing, because the context that is thread-default at that moment gets
  // the drain.
  g_main_context_push_thread_default(other);
  queueMicrotask([&] { log.push_back("other"); });
  g_main_context_iteration(other, FALSE);
  g_main_context_pop_thread_default(other);
  g_main_context_unref(other);
  EXPECT_EQ(log, (std::vector<std::string>{"other"}));

  // A context that died with a pending drain does not block later queues.
  GMainContext* dying = g_main_context_new();
  g_main_context_push_thread_default(dying);
  // This context is never iterated, so its drain is lost while the job stays queued. The next
  // queueMicrotask has to arrange a new drain, which runs "orphan" before "next".
  queueMicrotask([&] { log.push_back("orphan"); });
  g_main_context_pop_thread_default(dying);
  g_main_context_unref(dying);
  queueMicrotask([&] { log.push_back("next"); });
  while (g_main_context_iteration(scope.context(), FALSE)) {
  }
  EXPECT_EQ(log, (std::vector<std::string>{"other", "orphan", "next"}));
}

}  // namespace
}  // namespace plimo::async
