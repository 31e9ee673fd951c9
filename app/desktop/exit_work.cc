/*
 * Settles the pending work of a quit and keeps two quits from overlapping. `ExitWork::ask` stores
 * what the hooks return, and `wait` then sits through it, sign-out first. `QuitRun` uses `_run`
 * both as the running mark and as the result later requests wait on.
 */
#include "app/desktop/exit_work.h"

#include <glib.h>

#include <exception>

#include "app/async/wait_bounded.h"

namespace plimo::desktop {

namespace {

std::optional<async::Deferred<void>> askHook(const ExitWork::Pending& hook) {
  if (!hook) return std::nullopt;
  try {
    return hook();
  } catch (const std::exception& error) {
    g_message("plimochat: quit: hook failed: %s", error.what());
    return std::nullopt;
  }
}

}  // namespace

ExitWork ExitWork::ask(const Pending& beforeQuit, const Pending& pendingCleanup) {
  ExitWork work;
  work.hangUp = askHook(beforeQuit);
  work.cleanup = askHook(pendingCleanup);
  return work;
}

async::Task<void> ExitWork::wait(async::Clock& clock) const {
  if (cleanup) co_await async::waitBounded(*cleanup, kCleanupLimit, clock);
  if (hangUp) co_await async::waitBounded(*hangUp, async::Millis(0), clock);
}

async::Task<void> QuitRun::run(std::function<async::Task<void>()> once, std::function<void()> aborted) {
  if (_run) {
    async::Deferred<void> running = *_run;
    co_await running.wait();
    co_return;
  }
  _run.emplace();
  async::Deferred<void> done = *_run;
  std::exception_ptr failure;
  try {
    co_await once();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // `_run` stays set after success, so a later request waits on this finished run instead of
    // quitting twice.
    done.resolve();
    co_return;
  }
  // Cleared before `aborted` and the rejection, so a request made from either starts anew; `done`
  // still holds the result.
  _run.reset();
  if (aborted) {
    try {
      aborted();
    } catch (...) {
    }
  }
  done.reject(failure);
  std::rethrow_exception(failure);
}

}  // namespace plimo::desktop
