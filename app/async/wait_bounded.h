#pragma once

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::async {

// Waits for `pending` at most `limit` (unbounded when `limit` is zero); its failure is ignored.
// `clock` must outlive the wait.
Task<void> waitBounded(Deferred<void> pending, Millis limit, Clock& clock);

}  // namespace plimo::async
