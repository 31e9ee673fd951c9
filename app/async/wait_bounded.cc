#include "app/async/wait_bounded.h"

#include <cstdint>

namespace plimo::async {

Task<void> waitBounded(Deferred<void> pending, Millis limit, Clock& clock) {
  async::Deferred<void> either;
  uint64_t timer = 0;
  if (limit.count() > 0) {
    timer = clock.schedule(limit, [either]() mutable {
      if (!either.settled()) either.resolve();
    });
  }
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

}  // namespace plimo::async
