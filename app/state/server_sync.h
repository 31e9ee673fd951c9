#pragma once

// ServerSync: the keeper of one server origin's sync position. It classifies every live frame of the
// origin as fresh or as a replay by its "pts" and "pts_count", waits 400 ms for a hole in the
// sequence to fill, then catches up through the origin's difference pages until the server has no
// more; when the origin cannot serve differences, or tells the client to reset, it reloads the
// origin in full instead. Sync jobs that failed (its own catch-up, and the jobs its owner registers,
// such as "chats" and "me") are retried after 5 s, 15 s and then every 60 s.
//
// It knows nothing of chats or of the protocol: its owner (the application state, one keeper per
// origin) gives it four hooks that fetch, apply and reload, and routes the origin's frames to
// event() and its greeting to hello(). Everything runs on the UI loop.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/json_read.h"
#include "app/records/sync_mark.h"

namespace plimo {

struct Difference;

enum class SyncVerdict {
  fresh,  // new, or not classifiable: the dispatcher applies it in full
  stale,  // a replay: applied, but without unread counts, notifications, banners or acknowledgements
};

class ServerSync {
 public:
  // What the keeper asks of its owner for one origin. All four must be set; they are called on the
  // UI loop and only while the keeper lives, and must not destroy the keeper synchronously.
  struct Hooks {
    // One difference page for the positions after `mark`. An ApiException with status 404 means the
    // origin cannot serve differences.
    std::function<async::Task<Difference>(SyncMark mark)> fetch;
    // Applies one page to the state; `difference` stays valid until the returned task ends.
    std::function<async::Task<void>(const Difference& difference)> apply;
    // Reloads the origin in full (its chat list, its open histories) and hands the fresh mark back
    // through took().
    std::function<async::Task<void>()> reload;
    // Called once each time the origin turns out not to support differences.
    std::function<void()> onUnsupported;
  };

  // A retry job: its own work reports success through succeeded(name); its failure is ignored.
  using Job = std::function<async::Task<void>()>;

  static constexpr async::Millis kGapWait{400};
  static constexpr std::array<async::Millis, 3> kRetryDelays{async::Millis(5000), async::Millis(15000),
                                                             async::Millis(60000)};
  // The name of the keeper's own retry job, a failed catch-up.
  static constexpr std::string_view kDifferenceJob = "difference";

  // `clock` runs the gap wait and the retries and must outlive the keeper.
  ServerSync(async::Clock& clock, Hooks hooks);
  // Cancels the catch-up and retry pass still running; a caller still awaiting catchUp() gets
  // AbortedError.
  ~ServerSync();
  ServerSync(const ServerSync&) = delete;
  ServerSync& operator=(const ServerSync&) = delete;

  // Classifies one frame of the origin before it is dispatched. A frame without integer "pts" and
  // "pts_count", or with a "pts_count" below 0 or above "pts", is fresh and changes nothing; so is
  // every frame while the mark is unknown, the origin unsupported or a new epoch announced.
  SyncVerdict event(const Json& frame);
  // The socket's "hello" greeting, after the client's owed writes were sent: catches up unless the
  // greeting's "sync" equals the mark.
  void hello(const Json& frame);
  // Starts the catch-up, or joins the one in flight (a request while its loop runs costs one more
  // pass). Finishes when the loop has ended, also when a pass failed (that failure is retried as the
  // job "difference"); at once after dispose().
  async::Task<void> catchUp();
  // Runs the registered retry jobs now (nothing during a retry pass or without jobs).
  void retryNow();
  // Registers `job` under `name`, replacing an older one, and schedules a retry pass.
  void failed(const std::string& name, Job job);
  // Forgets the job of that name; without jobs left the schedule starts again at 5 s.
  void succeeded(const std::string& name);
  // The mark of a fresh full list of the origin; none means the origin cannot serve differences. A
  // mark of the same epoch behind the current one never moves it back.
  void took(const std::optional<SyncMark>& mark);
  // Ends the keeper's work: nothing of a catch-up in flight is applied afterwards.
  void dispose();
  // Sets the mark back to `mark` (an older position included) and forgets the unsupported state, so
  // that the next catch-up replays the origin's events from there.
  void replayFrom(const SyncMark& mark);

  const std::optional<SyncMark>& mark() const { return _mark; }
  bool unsupported() const { return _isUnsupported; }
  bool disposed() const { return _disposed; }
  // An epoch announced by a greeting that the mark does not have yet.
  const std::optional<std::string>& pendingEpoch() const { return _pendingEpoch; }
  // Whether a retry job of that name is registered.
  bool owes(std::string_view name) const;  // test seam

 private:
  struct JobEntry {
    std::string name;
    uint64_t serial = 0;  // tells a job from the one that replaced it
    Job run;
    bool own = false;  // the keeper's own catch-up
  };

  async::Deferred<void> _joinCatchUp();
  async::Task<void> _loop();
  async::Task<void> _run();
  void _passFailed(std::string_view why);
  void _setMark(const SyncMark& mark);
  void _unsupported();
  void _register(const std::string& name, Job job, bool own);
  void _scheduleRetry();
  async::Task<void> _retryJobs();
  bool _holds(const JobEntry& entry) const;
  bool _differenceOwed() const;

  async::Clock& _clock;
  Hooks _hooks;
  std::optional<SyncMark> _mark;
  bool _isUnsupported = false;
  bool _disposed = false;
  bool _running = false;  // the catch-up loop is executing
  bool _again = false;    // one more pass was asked for while the loop ran
  std::optional<async::Deferred<void>> _catching;  // the completion of the catch-up in flight
  async::Timer _gapTimer;
  async::Timer _retryTimer;
  // Frames that arrived ahead of the mark: the position each starts from to the one it ends at.
  std::map<int64_t, int64_t> _gaps;
  std::optional<std::string> _pendingEpoch;
  std::vector<JobEntry> _jobs;  // in registration order
  uint64_t _nextSerial = 1;
  bool _retrying = false;
  size_t _retryStep = 0;
  // Declared last: destroyed first, so no step runs on with the members gone.
  async::TaskGroup _steps{"sync"};
};

}  // namespace plimo
