#pragma once

// Downloads: chat files fetched from the service into local files, one job per file id, at most two
// running at once. Each job writes a ".part" file beside its target and renames it into place when
// complete; views watch its progress (reported at most four times a second) and may cancel it while
// it waits, runs or is renamed. A cancelled job leaves neither its ".part" file nor anything it put at
// its target.
//
// A job goes to a target that the caller names (an existing file there is never overwritten: the name
// gets " (2)", " (3)"...), or else to the default target in the user's private download folder
// (defaultDownloadFolder(), mode 0700, never followed through a link): "dl/<file id>/<file name>"
// for a file of the home server, "dl/@<origin>/<file id>/<file name>" for one of another server,
// each made safe. Only there is a complete file of the expected size reused without a request.
//
// A file is known by its origin and its id together: ids are each server's own, so another server's
// file of the same id, name and size is never taken for the home server's (nor the other way round).
//
// Everything runs on the UI loop; file work goes to GIO's worker pool.

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/memo.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/chat_file.h"
#include "app/transfers/download_progress.h"
#include "app/transfers/download_reservations.h"

namespace plimo {

struct ApiResponse;
namespace testing {
struct DownloadsAccess;
}

// The failure of a job; it wraps one underlying error and takes its text.
class DownloadFailed : public std::runtime_error {
 public:
  DownloadFailed(std::exception_ptr cause, const std::string& text) : std::runtime_error(text), _cause(std::move(cause)) {}
  // Wraps `cause`, taking its text ("download failed" when it is not a std::exception).
  static DownloadFailed wrapping(std::exception_ptr cause);
  const std::exception_ptr& cause() const { return _cause; }

 private:
  std::exception_ptr _cause;
};

// The failure of a cancelled job.
class DownloadCancelled : public std::runtime_error {
 public:
  DownloadCancelled() : std::runtime_error("download cancelled") {}
};

// True when `error` is the failure of a cancelled job.
bool isDownloadCancelled(const std::exception_ptr& error);

// A file step of a download failed: "create", "open", "write", "rename"... with errno (0 when the
// failure is not a system error, as for a busy target).
class DownloadFileError : public std::runtime_error {
 public:
  DownloadFileError(const std::string& text, int error = 0) : std::runtime_error(text), _error(error) {}
  DownloadFileError(std::string_view step, const std::filesystem::path& path, int error);
  int error() const { return _error; }

 private:
  int _error;
};

// The body did not match the answer's content length.
class DownloadHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body of a pending answer, read by one reader.
class DownloadBody {
 public:
  virtual ~DownloadBody() = default;
  // The next piece of at most `maxBytes`; none at the end.
  virtual async::Task<std::optional<std::string>> next(size_t maxBytes) = 0;
  // The reader gives up; later reads give the end.
  virtual void cancel() = 0;
};

// An answer whose headers have arrived.
struct DownloadResponse {
  int status = 200;
  std::optional<int64_t> contentLength;
  std::unique_ptr<DownloadBody> body;
};

// The answer of the service's file read (MediaApi::openFile) as a download response. The content length
// counts only when the body arrives as sent (no content encoding), since the client decodes
// compressed bodies.
DownloadResponse downloadResponseOf(ApiResponse response);

// Opens the file's stream on the service of `origin` ("" for the home server). `cancel` aborts the
// request in flight. Fails with the ApiException of the request (an error status, no connection).
using DownloadOpener = std::function<async::Task<DownloadResponse>(const ChatFile& file, const std::string& origin,
                                                                   async::AbortTrigger cancel)>;

// The opener that asks MediaApi::openFile of the client that `clientFor` names for a file of an
// origin (the client must outlive the download).
class Api;
DownloadOpener downloadOpenerOf(std::function<Api&(const ChatFile& file, const std::string& origin)> clientFor);

// "plimochat" in the user's cache folder (a folder of this user's own in the temporary folder when
// there is no home): the private folder that holds "dl".
std::filesystem::path defaultDownloadFolder();

class Downloads;

class DownloadJob {
 public:
  const ChatFile& file() const { return _file; }
  // The server the file is read from; "" for the home server.
  const std::string& origin() const { return _origin; }
  const std::optional<std::filesystem::path>& requestedTarget() const { return _requested; }
  int firstDuplicate() const { return _firstDuplicate; }
  // Set once the run has chosen its path.
  const std::optional<std::filesystem::path>& finalTarget() const { return _final; }
  // The final target, else the requested one, else "".
  std::filesystem::path target() const;

  // Shared with views; lives as long as any holder.
  const std::shared_ptr<DownloadProgressNotifier>& progress() const { return _progress; }
  // The final path; fails with DownloadCancelled, DownloadFailed or ApiException.
  async::Task<std::filesystem::path> result() const { return _result.wait(); }
  bool finished() const { return _finished; }
  int64_t received() const { return _received; }
  int64_t total() const { return _total; }

  // Cancels the job (the manager's cancel); nothing once it has finished.
  void cancel();

 private:
  friend class Downloads;
  friend struct testing::DownloadsAccess;

  // What one run holds, for its clean-up.
  struct Run;

  DownloadJob(ChatFile file, std::string origin, std::optional<std::filesystem::path> requested, int firstDuplicate);

  ChatFile _file;
  std::string _origin;
  std::optional<std::filesystem::path> _requested;
  int _firstDuplicate;
  std::optional<std::filesystem::path> _final;
  std::shared_ptr<DownloadProgressNotifier> _progress = std::make_shared<DownloadProgressNotifier>();
  async::Deferred<std::filesystem::path> _result;
  async::AbortTrigger _cancelSignal;
  std::unique_ptr<DownloadBody> _body;
  bool _finished = false;
  int64_t _received = 0;
  int64_t _total = 0;
  std::function<void()> _cancelAction;
  std::shared_ptr<Run> _run;
};

class Downloads {
 public:
  static constexpr int kMaxRunning = 2;
  static constexpr size_t kBufferBytes = 65536;
  static constexpr int64_t kReportEveryMs = 250;
  static constexpr int64_t kStaleAfterMs = 86400000;
  static constexpr int64_t kCompleteStaleAfterMs = 10 * kStaleAfterMs;

  struct Options {
    // The folder that holds "dl", asked once at first need. Default: defaultDownloadFolder().
    std::function<std::filesystem::path()> temporaryFolder;
    // Shared with the other managers that write into the same folders. Default: the manager's own.
    std::shared_ptr<DownloadReservations> reservations;  // test seam
  };

  // Starts the sweep of stale files. `clock` must outlive the manager.
  Downloads(DownloadOpener opener, async::Clock& clock, Options options = {});
  // Cancels every job; running jobs are cleaned up at once (their ".part" files and anything they
  // put at their targets removed, reservations released).
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The job of the file of `origin` ("" for the home server) when it has one (whatever target is
  // asked), else a new job in the queue.
  std::shared_ptr<DownloadJob> start(const ChatFile& file, std::optional<std::filesystem::path> target = std::nullopt,
                                     int firstDuplicate = 2, const std::string& origin = {});
  // The progress of the job of the file id of `origin`, or null.
  std::shared_ptr<DownloadProgressNotifier> watch(const std::string& fileId, const std::string& origin = {}) const;
  void cancel(const std::string& fileId, const std::string& origin = {});

  // Deletes the files under "dl" that no running job holds: ".part" files left for more than 24 hours
  // and complete downloads older than 10 days (nothing else removes them from the private folder);
  // gives how many. A sweep in progress is joined instead of starting a second.
  async::Task<int> sweepStale();

  // A taken-test: true when the path may not be used.
  using TakenTest = std::function<async::Task<bool>(std::filesystem::path)>;
  // `path` when it is free, else the first free "stem (n).ext" for n = first, first + 1, ...
  static async::Task<std::filesystem::path> uniqueTarget(std::filesystem::path path, TakenTest taken, int first);

  size_t running() const { return static_cast<size_t>(_active); }
  size_t waiting() const { return _queue.size(); }

 private:
  friend struct testing::DownloadsAccess;

  static std::string _safeName(std::string_view text);
  // What jobs are known by: the origin and the id.
  using Key = std::pair<std::string, std::string>;
  static Key _keyOf(const DownloadJob& job) { return {job._origin, job._file.id}; }

  void _pump();
  async::Task<void> _run(std::shared_ptr<DownloadJob> job);
  async::Task<std::filesystem::path> _steps(std::shared_ptr<DownloadJob> job, int64_t started);
  async::Task<std::filesystem::path> _chooseTarget(std::shared_ptr<DownloadJob> job);
  async::Task<void> _receive(std::shared_ptr<DownloadJob> job, int64_t started);
  async::Task<void> _moveIntoPlace(std::shared_ptr<DownloadJob> job);
  // The taken-test of a requested target's candidates: reserves a free candidate for the run.
  static async::Task<bool> candidateTaken(std::shared_ptr<DownloadJob::Run> run,
                                          std::shared_ptr<DownloadReservations> held, async::AbortSignal cancel,
                                          std::filesystem::path candidate);
  async::Task<std::exception_ptr> _cleanUp(std::shared_ptr<DownloadJob> job, std::exception_ptr error);
  void _finish(const std::shared_ptr<DownloadJob>& job, std::exception_ptr error, const std::filesystem::path& path);
  void _cancel(const std::shared_ptr<DownloadJob>& job);
  std::filesystem::path _temporaryFolder();
  async::Task<int> _sweep(int64_t nowMs);

  DownloadOpener _opener;
  async::Clock& _clock;
  std::shared_ptr<DownloadReservations> _reservations;
  std::function<std::filesystem::path()> _askTemporaryFolder;
  std::optional<std::filesystem::path> _temporary;
  async::Deferred<void> _initialSweep;
  async::Memo<int> _pendingSweep;
  std::map<Key, std::shared_ptr<DownloadJob>> _jobs;
  std::deque<std::shared_ptr<DownloadJob>> _queue;
  int _active = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Declared last: destroyed first, so no run outlives the members it uses.
  async::TaskGroup _runs{"downloads"};
};

}  // namespace plimo
