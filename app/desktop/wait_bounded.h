#pragma once

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::desktop {

// Waits for `pending` at most `limit` (unbounded when `limit` is zero); its failure is ignored.
// `clock` must outlive the wait.
async::Task<void> waitBounded(async::Deferred<void> pending, async::Millis limit, async::Clock& clock);

}  // namespace plimo::desktop
