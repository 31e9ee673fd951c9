/*
 * Bounds a wait by letting the awaited result and a clock timer race to settle one shared result,
 * and joins many such waits through a common countdown.
 */
#include "app/async/wait_bounded.h"

#include <cstdint>
#include <memory>

namespace plimo::async {

Task<void> waitBounded(Deferred<void> pending, Millis limit, Clock& clock) {
  async::Deferred<void> either;
  uint64_t timer = 0;
  if (limit.count() > 0) {
    timer = clock.schedule(limit, [either]() mutable {
      if (!either.settled()) either.resolve();
    });
  }
  // Both results are parameters, not captures: the lambda is a temporary that dies at the end of
  // this statement, while parameters are copied into the coroutine's frame.
  async::Task<void> watch = [](async::Deferred<void> pending, async::Deferred<void> either) -> async::Task<void> {
    try {
      co_await pending.wait();
    } catch (...) {
    }
    if (!either.settled()) either.resolve();
  }(pending, either);
  co_await either.wait();
  if (timer) clock.cancel(timer);
}

namespace {

struct Join {
  size_t left = 0;
  Deferred<void> all;
};

Task<void> waitOne(Deferred<void> pending, Millis limit, Clock& clock, std::shared_ptr<Join> join) {
  co_await waitBounded(pending, limit, clock);
  // Of three waits, the last to end takes `left` from 1 to 0 and settles the join.
  if (--join->left == 0) join->all.resolve();
}

}  // namespace

std::optional<Deferred<void>> waitAllBounded(std::vector<std::pair<Deferred<void>, Millis>> given, Clock& clock,
                                             TaskGroup& waits) {
  if (given.empty()) return std::nullopt;
  auto join = std::make_shared<Join>();
  join->left = given.size();
  // Counted in full before any wait starts: a result already settled must not end the join early.
  for (auto& [pending, limit] : given) waits.add(waitOne(pending, limit, clock, join));
  return join->all;
}

}  // namespace plimo::async
