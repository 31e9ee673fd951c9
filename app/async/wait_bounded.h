#pragma once

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

#include <optional>
#include <utility>
#include <vector>

namespace plimo::async {

// Waits for `pending` at most `limit` (unbounded when `limit` is zero); its failure is ignored.
// `clock` must outlive the wait.
Task<void> waitBounded(Deferred<void> pending, Millis limit, Clock& clock);

// Waits for every one of `given` at once, each at most its own bound (as waitBounded). Nothing when
// `given` is empty; else one result that settles once every wait has ended. The waits run in
// `waits` and end with it; `clock` must outlive them.
std::optional<Deferred<void>> waitAllBounded(std::vector<std::pair<Deferred<void>, Millis>> given, Clock& clock,
                                             TaskGroup& waits);

}  // namespace plimo::async
