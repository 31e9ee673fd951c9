// The manager: the queue of jobs, at most two running, cancel, and the clean-up when it goes.

#include "app/transfers/downloads.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/kit/text.h"
#include "app/kit/xdg.h"
#include "app/transfers/downloads_internal.h"

namespace plimo {
namespace fs = std::filesystem;
using namespace downloads_internal;

namespace {

constexpr size_t kMaxSafeNameBytes = 180;

// Each run waits for `done` in _steps before it chooses a target, so a failed sweep must resolve
// it too; otherwise runs would wait there until cancelled.
async::Task<void> sweepFirst(Downloads* self, async::Deferred<void> done) {
  try {
    co_await self->sweepStale();
  } catch (...) {
    // A failed sweep counts as none: downloads go on.
  }
  done.resolve();
}

bool isCancelled(const std::exception_ptr& error) { return isDownloadCancelled(error); }

std::string textOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "download failed";
  }
}

}  // namespace

// ---- Errors ----------------------------------------------------------------------------------------

DownloadFailed DownloadFailed::wrapping(std::exception_ptr cause) {
  // Read before the move below gives `cause` away.
  std::string text = textOf(cause);
  return DownloadFailed(std::move(cause), text);
}

DownloadFileError::DownloadFileError(std::string_view step, const fs::path& path, int error)
    : std::runtime_error(std::string(step) + " " + path.string() + ": " + std::strerror(error)), _error(error) {}

fs::path defaultDownloadFolder() {
  const fs::path cache = kit::cacheHome();
  if (cache.is_absolute() && cache != "/.cache") return cache / "plimochat";
  // No usable home at all: a folder of this user's own, never one shared fixed name in /tmp.
  return kit::tempDir() / ("plimochat-" + std::to_string(::geteuid()));
}

// ---- Jobs ------------------------------------------------------------------------------------------

DownloadJob::DownloadJob(ChatFile file, std::string origin, std::optional<fs::path> requested, int firstDuplicate)
    : _file(std::move(file)), _origin(std::move(origin)), _requested(std::move(requested)),
      _firstDuplicate(firstDuplicate) {}

fs::path DownloadJob::target() const {
  if (_final) return *_final;
  if (_requested) return *_requested;
  return {};
}

void DownloadJob::cancel() {
  if (_cancelAction) _cancelAction();
}

// ---- The manager -----------------------------------------------------------------------------------

Downloads::Downloads(DownloadOpener opener, async::Clock& clock, Options options)
    : _opener(std::move(opener)),
      _clock(clock),
      _reservations(options.reservations ? std::move(options.reservations)
                                         : std::make_shared<DownloadReservations>()),
      _askTemporaryFolder(options.temporaryFolder ? std::move(options.temporaryFolder) : defaultDownloadFolder) {
  _runs.add(sweepFirst(this, _initialSweep));
}

Downloads::~Downloads() {
  *_alive = false;
  // The runs are dropped below, before they could clean up after themselves: do it for them now.
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  // _finish erases from _jobs, so the loop below walks a copy.
  for (auto& [id, job] : _jobs) jobs.push_back(job);
  for (auto& job : jobs) {
    job->_cancelSignal.abort();
    if (job->_body) job->_body->cancel();
    if (auto run = job->_run) {
      run->part.reset();
      // The notes tell which files the run has made so far. A worker step whose note() is refused
      // removes the file it has just made by itself, as in _steps and _moveIntoPlace.
      const RunFiles::Notes left = run->files->abandon();
      if (left.partCreated && !left.renamed) removeFile(run->partPath);
      // Noted only for a target that the caller named, so a complete file in the private folder
      // stays there for reuse.
      if (left.targetCreated && job->_final) removeFile(*job->_final);
      if (run->reservation) _reservations->releaseTarget(*run->reservation);
    }
    _finish(job, std::make_exception_ptr(DownloadCancelled()), {});
  }
  _queue.clear();
  _runs.cancelAll();
}

// Makes one path component: "../a:b.pdf" becomes ".._a_b.pdf", then loses its leading dots and
// gives "_a_b.pdf". With separators replaced and the ends trimmed, the result cannot be ".." or
// lead out of its folder.
std::string Downloads::_safeName(std::string_view text) {
  std::string name = kit::sanitizeUtf8(text);
  // Byte by byte: ASCII bytes never occur inside a multi-byte UTF-8 sequence.
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr) c = '_';
  }
  const size_t first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "tep";
  name = name.substr(first, name.find_last_not_of(" .") - first + 1);
  if (name.size() <= kMaxSafeNameBytes) return name;

  std::string extension;
  const size_t dot = name.rfind('.');
  // An extension is kept only when it leaves room for a stem: a 300-byte name ending in ".pdf"
  // keeps up to 176 bytes of stem and these 4, 180 in all. A longer tail after the last dot is cut
  // like any other text.
  if (dot != std::string::npos && dot != 0 && name.size() - dot < kMaxSafeNameBytes) extension = name.substr(dot);
  const std::string_view rest = std::string_view(name).substr(0, extension.empty() ? name.size() : dot);
  size_t cut = std::min(rest.size(), kMaxSafeNameBytes - extension.size());
  // Back to the start of a code point.
  while (cut > 0 && cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
  return std::string(rest.substr(0, cut)) + extension;
}

fs::path Downloads::_temporaryFolder() {
  if (!_temporary) _temporary = _askTemporaryFolder();
  return *_temporary;
}

std::shared_ptr<DownloadJob> Downloads::start(const ChatFile& file, std::optional<fs::path> target,
                                              int firstDuplicate, const std::string& origin) {
  if (auto it = _jobs.find(Key{origin, file.id}); it != _jobs.end()) return it->second;
  std::shared_ptr<DownloadJob> job(new DownloadJob(file, origin, std::move(target), firstDuplicate));
  // Views may hold the job longer than the manager lives; `alive` then keeps the action from
  // touching `this`. The job is captured weakly because a strong pointer inside its own
  // _cancelAction would keep it from being freed.
  std::weak_ptr<bool> alive = _alive;
  std::weak_ptr<DownloadJob> weak = job;
  job->_cancelAction = [this, alive, weak] {
    auto live = alive.lock();
    auto held = weak.lock();
    if (live && *live && held) _cancel(held);
  };
  _jobs[Key{origin, file.id}] = job;
  _queue.push_back(job);
  _pump();
  return job;
}

std::shared_ptr<DownloadProgressNotifier> Downloads::watch(const std::string& fileId, const std::string& origin) const {
  auto it = _jobs.find(Key{origin, fileId});
  return it == _jobs.end() ? nullptr : it->second->_progress;
}

void Downloads::cancel(const std::string& fileId, const std::string& origin) {
  auto it = _jobs.find(Key{origin, fileId});
  // A copy of the pointer, since _finish may erase the map entry while _cancel still uses the job.
  if (it != _jobs.end()) _cancel(std::shared_ptr<DownloadJob>(it->second));
}

// A waiting job is finished here at once. A running one only gets the signal: its _run cleans up
// and then calls _finish, so its place among the running stays taken until the clean-up is over.
void Downloads::_cancel(const std::shared_ptr<DownloadJob>& job) {
  if (job->_finished || job->_cancelSignal.aborted()) return;
  job->_cancelSignal.abort();
  if (job->_body) {
    try {
      job->_body->cancel();
    } catch (...) {
    }
  }
  auto queued = std::find(_queue.begin(), _queue.end(), job);
  if (queued != _queue.end()) {
    _queue.erase(queued);
    _finish(job, std::make_exception_ptr(DownloadCancelled()), {});
  }
}

// Called when a job may be able to start: after start() queues one and after _run gives its place
// back. With two running, a third stays queued until one of them has cleaned up.
void Downloads::_pump() {
  while (_active < kMaxRunning && !_queue.empty()) {
    std::shared_ptr<DownloadJob> job = _queue.front();
    _queue.pop_front();
    ++_active;
    job->_progress->set({DownloadPhase::running, 0, 0, ""});
    _runs.add(_run(job));
  }
}

// Settles the job. It leaves _jobs before its watchers and waiters are told, so a start() they
// make for the same file gets a new job, not this ended one.
void Downloads::_finish(const std::shared_ptr<DownloadJob>& job, std::exception_ptr error, const fs::path& path) {
  job->_finished = true;
  if (auto it = _jobs.find(_keyOf(*job)); it != _jobs.end() && it->second == job) _jobs.erase(it);
  DownloadProgress last{DownloadPhase::done, job->_received, job->_total, ""};
  if (error) {
    const bool cancelled = isCancelled(error);
    last.phase = cancelled ? DownloadPhase::cancelled : DownloadPhase::failed;
    if (!cancelled) last.error = textOf(error);
  }
  job->_progress->set(std::move(last));
  if (error) {
    job->_result.reject(error);
  } else {
    job->_result.resolve(path);
  }
}

// `error` must not be null, since rethrowing a null pointer is undefined; _finish asks only when
// it has an error. A DownloadFailed counts as a failure whatever it wraps, as its cause is not
// looked at.
bool isDownloadCancelled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DownloadCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace plimo
