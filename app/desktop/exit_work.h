#pragma once

// ExitWork: what a quit waits for before the window goes, asked once at the start of the quit: the
// quit hooks' result (a call's hang-up, a storage delete) and an unfinished sign-out. The tray's quit
// and the quit without a tray wait for it alike.

#include <functional>
#include <optional>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo::desktop {

struct ExitWork {
  // A pending result, or nothing.
  using Pending = std::function<std::optional<async::Deferred<void>>()>;

  // The longest a quit waits for an unfinished sign-out.
  static constexpr async::Millis kCleanupLimit{14000};

  // Asks `beforeQuit`, then `pendingCleanup` (either may be empty; one that throws gives nothing).
  static ExitWork ask(const Pending& beforeQuit, const Pending& pendingCleanup);

  bool any() const { return hangUp || cleanup; }
  // Waits for the sign-out (at most kCleanupLimit), then for the hang-up without a bound of its own
  // (the quit hooks bound each of theirs). Failures count as settled. `clock` must outlive the wait.
  async::Task<void> wait(async::Clock& clock) const;

  std::optional<async::Deferred<void>> hangUp;
  std::optional<async::Deferred<void>> cleanup;
};

// One quit at a time: a request while a quit runs waits for that one. A quit that failed calls
// `aborted` (its failure ignored), passes the failure on, and lets the next request start afresh.
class QuitRun {
 public:
  async::Task<void> run(std::function<async::Task<void>()> once, std::function<void()> aborted);
  bool running() const { return _run.has_value(); }

 private:
  std::optional<async::Deferred<void>> _run;
};

}  // namespace plimo::desktop
