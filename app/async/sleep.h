#pragma once

// Waiting on a Clock from a coroutine.

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/task.h"

namespace plimo::async {

// Completes after `delay` on `clock` (the real clock or a virtual one). Throws AbortedError when
// `abort` fires first (or had already fired: then nothing is scheduled). Destroying the awaiting Task
// cancels the timer. A delay of zero or less still goes through the clock (it completes on the next
// turn, never inline).
Task<void> sleepFor(Clock& clock, Millis delay, AbortSignal abort = {});

// Waits until `abort` fires (never completes for the never-aborting signal); returns normally.
// Useful to park a step that only an abort may end, e.g. racing it against other work.
Task<void> untilAborted(AbortSignal abort);

}  // namespace plimo::async
