/*
 * Turns a GLib context by hand: runUntil() blocks in it between looks at its condition, while
 * runFor() polls it without blocking until the time is up. Both drain microtasks between turns,
 * since a callback may have queued work that the test waits for.
 */
#include "tests/support/loop_until.h"

#include "app/async/microtask.h"

namespace plimo::testing {

namespace {

gint64 deadlineAfter(std::chrono::milliseconds limit) {
  // The monotonic clock counts microseconds: a limit of 20 s is 20000 ms and adds 20000000.
  return g_get_monotonic_time() + gint64(limit.count()) * 1000;
}

// One blocking iteration that a timeout source wakes after at most 10 ms.
void iterateOnce(GMainContext* context) {
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  g_main_context_iteration(context, TRUE);
  // Another source may have ended the iteration first; the tick must not stay attached after that.
  g_source_destroy(tick);
  g_source_unref(tick);
}

}  // namespace

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, GMainContext* context) {
  const gint64 end = deadlineAfter(limit);
  while (true) {
    async::drainMicrotasks();
    // Looked at before the clock, so a condition that comes true just as the limit passes still
    // counts.
    if (done()) return true;
    if (g_get_monotonic_time() > end) return false;
    iterateOnce(context);
  }
}

void runFor(std::chrono::milliseconds time, GMainContext* context) {
  const gint64 end = deadlineAfter(time);
  while (g_get_monotonic_time() < end) {
    async::drainMicrotasks();
    if (!g_main_context_iteration(context, FALSE)) g_usleep(500);
  }
  async::drainMicrotasks();
}

void drainPending(GMainContext* context) {
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
}

}  // namespace plimo::testing
