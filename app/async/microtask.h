#pragma once

// The microtask queue: small jobs that run after the current callback, before the main loop waits or
// dispatches anything of lower priority. Awaitables resume their coroutines through it, so a
// completion never runs the awaiting code inside the call that caused it (an abort(), a destructor).
//
// One queue per thread. Queueing attaches a G_PRIORITY_HIGH idle source to the calling thread's
// thread-default main context (once per drain); the drain runs the jobs in FIFO order, including
// jobs queued by jobs, until the queue is empty. A job that throws is logged and the drain goes on.

#include <cstddef>
#include <functional>

namespace plimo::async {

void queueMicrotask(std::function<void()> fn);

// Runs every queued microtask now (also those they queue). Nested calls return at once: the outer
// drain carries on. Used by the virtual clock and by tests; production code never needs it.
void drainMicrotasks();

// Queued and not yet run, on this thread.
size_t pendingMicrotasks();

}  // namespace plimo::async
