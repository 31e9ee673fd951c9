// ServerSync: frame classification, the gap wait, the catch-up loop over difference pages and the
// retry schedule of the sync jobs.

#include "app/state/server_sync.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/microtask.h"
#include "app/kit/format_error.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/records/difference.h"

namespace plimo {
namespace {

constexpr std::string_view kLogArea = "sync";

// Completes on a later turn of the microtask queue, so that the code that started a step returns
// before the step does anything.
async::Task<void> nextTurn() {
  async::Deferred<void> turn;
  async::queueMicrotask([turn]() mutable { turn.resolve(); });
  co_await turn.wait();
}

}  // namespace

ServerSync::ServerSync(async::Clock& clock, Hooks hooks)
    : _clock(clock), _hooks(std::move(hooks)), _gapTimer(clock), _retryTimer(clock) {}

ServerSync::~ServerSync() {
  // The loop goes first: it must not finish the completion after the waiters were told.
  _steps.cancelAll();
  if (_catching) _catching->reject(std::make_exception_ptr(async::AbortedError("sync keeper destroyed")));
}

SyncVerdict ServerSync::event(const Json& frame) {
  std::optional<int64_t> pts = kit::asInt(kit::memberOrNull(frame, "pts"));
  std::optional<int64_t> count = kit::asInt(kit::memberOrNull(frame, "pts_count"));
  if (_disposed || !pts || !count || !_mark || _isUnsupported || _pendingEpoch) return SyncVerdict::fresh;
  // A count outside 0..pts names no real range of positions: taken as a gap it could later pull the
  // mark back or start catch-ups for nothing.
  if (*count < 0 || *count > *pts) return SyncVerdict::fresh;
  if (*pts <= _mark->pts) return SyncVerdict::stale;

  int64_t start = *pts - *count;
  if (start != _mark->pts) {
    _gaps.insert_or_assign(start, *pts);
    // While a failed catch-up is owed, its retry (or the next greeting) does the catching up.
    if (!_differenceOwed() && !_gapTimer.running()) {
      _gapTimer.start(kGapWait, [this] {
        if (!_differenceOwed()) _joinCatchUp();
      });
    }
    return SyncVerdict::fresh;
  }

  int64_t end = *pts;
  for (auto next = _gaps.find(end); next != _gaps.end(); next = _gaps.find(end)) {
    end = next->second;
    _gaps.erase(next);
  }
  _setMark(SyncMark{_mark->epoch, end});
  if (_gaps.empty()) _gapTimer.stop();
  return SyncVerdict::fresh;
}

void ServerSync::hello(const Json& frame) {
  if (_disposed) return;
  const Json& sync = kit::memberOrNull(frame, "sync");
  std::optional<std::string> epoch = kit::asString(kit::memberOrNull(sync, "epoch"));
  std::optional<int64_t> pts = kit::asInt(kit::memberOrNull(sync, "pts"));
  if (sync.is_object() && epoch && pts) {
    if (!_mark || _mark->epoch == *epoch) {
      _pendingEpoch.reset();
    } else {
      _pendingEpoch = *epoch;
    }
    if (_mark && !_isUnsupported && *_mark == SyncMark{*epoch, *pts}) return;
  } else {
    _unsupported();
  }
  _joinCatchUp();
}

async::Task<void> ServerSync::catchUp() {
  if (_disposed) co_return;
  async::Deferred<void> done = _joinCatchUp();
  co_await done.wait();
}

async::Deferred<void> ServerSync::_joinCatchUp() {
  if (_catching) {
    if (_running) _again = true;
    return *_catching;
  }
  _catching.emplace();
  async::Deferred<void> done = *_catching;
  _steps.add(_loop());
  return done;
}

async::Task<void> ServerSync::_loop() {
  co_await nextTurn();
  _running = true;
  std::exception_ptr error;
  try {
    do {
      _again = false;
      co_await _run();
    } while (_again && !_disposed);
  } catch (...) {
    error = std::current_exception();
  }
  _running = false;
  async::Deferred<void> done = std::move(*_catching);
  _catching.reset();
  if (error) {
    done.reject(error);
  } else {
    done.resolve();
  }
}

async::Task<void> ServerSync::_run() {
  _gapTimer.stop();  // this pass covers every open gap
  if (_disposed) co_return;
  try {
    if (!_mark || _isUnsupported) {
      co_await _hooks.reload();
    } else {
      SyncMark from = *_mark;
      while (!_disposed) {
        Difference page;
        bool cannotServe = false;
        try {
          page = co_await _hooks.fetch(from);
        } catch (const ApiException& e) {
          if (_disposed) co_return;
          if (e.status != 404) throw;
          cannotServe = true;
        }
        if (_disposed) co_return;
        if (cannotServe) {
          _unsupported();
          co_await _hooks.reload();
          break;
        }
        if (page.reset) {
          co_await _hooks.reload();
          break;
        }
        co_await _hooks.apply(page);
        if (_disposed) co_return;
        // Live frames may have moved the mark past this page meanwhile; _setMark keeps the later one.
        _setMark(page.mark);
        if (!page.more) break;
        // A "more" that does not move on would ask for the same page for ever.
        if (page.mark.epoch == from.epoch && page.mark.pts <= from.pts) {
          throw FormatError("difference: more pages announced without moving past pts " + std::to_string(from.pts));
        }
        from = page.mark;
      }
    }
    if (!_disposed) succeeded(std::string(kDifferenceJob));
  } catch (const std::exception& e) {
    _passFailed(e.what());
  } catch (...) {
    _passFailed("unknown error");
  }
}

void ServerSync::_passFailed(std::string_view why) {
  if (_disposed) return;  // a pass that outlived the keeper's work reports nothing
  logLine(kLogArea, "catch-up failed: " + std::string(why));
  _register(std::string(kDifferenceJob), [this] { return catchUp(); }, true);
}

void ServerSync::_setMark(const SyncMark& mark) {
  if (_mark && _mark->epoch == mark.epoch) {
    // Within one epoch the position only grows: an older mark (a page or a full list that left the
    // server before the live frames did) changes nothing.
    if (mark.pts <= _mark->pts) return;
    std::erase_if(_gaps, [&](const auto& gap) { return gap.second <= mark.pts; });
  } else {
    _gaps.clear();
  }
  _mark = mark;
  if (_pendingEpoch == mark.epoch) _pendingEpoch.reset();
}

void ServerSync::replayFrom(const SyncMark& mark) {
  _isUnsupported = false;
  _gaps.clear();
  _mark = mark;
  if (_pendingEpoch == mark.epoch) _pendingEpoch.reset();
}

void ServerSync::_unsupported() {
  if (_isUnsupported) return;
  _isUnsupported = true;
  _hooks.onUnsupported();
}

void ServerSync::took(const std::optional<SyncMark>& mark) {
  if (_disposed) return;
  if (!mark) {
    _unsupported();
    return;
  }
  _isUnsupported = false;
  _setMark(*mark);
}

void ServerSync::dispose() {
  _disposed = true;
  _again = false;
  _gapTimer.stop();
  _retryTimer.stop();
  _gaps.clear();
  _pendingEpoch.reset();
  _jobs.clear();
}

// ---- Retry jobs -----------------------------------------------------------------------------------

void ServerSync::failed(const std::string& name, Job job) { _register(name, std::move(job), false); }

void ServerSync::_register(const std::string& name, Job job, bool own) {
  if (_disposed) return;
  JobEntry entry{name, _nextSerial++, std::move(job), own};
  auto same = std::find_if(_jobs.begin(), _jobs.end(), [&](const JobEntry& j) { return j.name == name; });
  if (same != _jobs.end()) {
    *same = std::move(entry);  // keeps its place in the order
  } else {
    _jobs.push_back(std::move(entry));
  }
  _scheduleRetry();
}

void ServerSync::succeeded(const std::string& name) {
  if (_disposed) return;
  std::erase_if(_jobs, [&](const JobEntry& j) { return j.name == name; });
  if (_jobs.empty()) {
    _retryTimer.stop();
    _retryStep = 0;
  }
}

bool ServerSync::owes(std::string_view name) const {
  return std::any_of(_jobs.begin(), _jobs.end(), [&](const JobEntry& j) { return j.name == name; });
}

void ServerSync::retryNow() {
  if (_disposed || _retrying || _jobs.empty()) return;
  _retryTimer.stop();
  _steps.add(_retryJobs());
}

void ServerSync::_scheduleRetry() {
  if (_disposed || _retryTimer.running() || _retrying || _jobs.empty()) return;
  async::Millis delay = kRetryDelays[_retryStep];
  if (_retryStep + 1 < kRetryDelays.size()) ++_retryStep;
  _retryTimer.start(delay, [this] { _steps.add(_retryJobs()); });
}

async::Task<void> ServerSync::_retryJobs() {
  _retrying = true;
  try {
    // A copy: jobs register, replace and remove themselves while they run.
    std::vector<JobEntry> pass = _jobs;
    for (const JobEntry& entry : pass) {
      if (_disposed) break;
      if (!_holds(entry)) continue;
      try {
        async::Task<void> run = entry.run();
        co_await std::move(run);
      } catch (const std::exception& e) {
        logLine(kLogArea, "retry of " + entry.name + " failed: " + e.what());
      } catch (...) {
        logLine(kLogArea, "retry of " + entry.name + " failed");
      }
    }
  } catch (const std::exception& e) {
    logLine(kLogArea, std::string("retry pass failed: ") + e.what());
  }
  _retrying = false;
  _scheduleRetry();
}

bool ServerSync::_holds(const JobEntry& entry) const {
  return std::any_of(_jobs.begin(), _jobs.end(), [&](const JobEntry& j) { return j.serial == entry.serial; });
}

bool ServerSync::_differenceOwed() const {
  return std::any_of(_jobs.begin(), _jobs.end(),
                     [](const JobEntry& j) { return j.name == kDifferenceJob && j.own; });
}

}  // namespace plimo
