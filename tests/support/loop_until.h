#pragma once

// Running a GLib main context from a test until something has happened. Each wait has a limit in
// real time, so a fault shows as a failed check instead of a hung test.

#include <glib.h>

#include <chrono>
#include <functional>

namespace plimo::testing {

// Runs `context` (null: the global default one, where GTK works) until `done` holds or `limit`
// passed; false on time-out. Queued microtasks run before each look at `done`, and the loop wakes
// at least every 10 ms, so a `done` that polls something outside the loop is seen soon.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
               GMainContext* context = nullptr);

// Runs `context` for `time`, dispatching whatever comes.
void runFor(std::chrono::milliseconds time, GMainContext* context = nullptr);

// Dispatches everything that is ready now, without waiting for more.
void drainPending(GMainContext* context = nullptr);

}  // namespace plimo::testing
