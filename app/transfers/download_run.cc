// One job's transfer: the target, the request, the body into the ".part" file, the move into place,
// and the clean-up after a failure or a cancel.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/off_loop.h"
#include "app/kit/atomic_file.h"
#include "app/kit/fd_io.h"
#include "app/kit/sha256.h"
#include "app/transfers/downloads.h"
#include "app/transfers/downloads_internal.h"

namespace plimo {
namespace fs = std::filesystem;
using namespace downloads_internal;

namespace {

// Something (a file, a folder, a link, even a dangling one) is at the path.
bool somethingAt(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  // A path that cannot be examined counts as taken: only a clear "not there" frees it.
  return errno != ENOENT && errno != ENOTDIR;
}

std::optional<int64_t> regularFileSize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace

async::Task<void> Downloads::_run(std::shared_ptr<DownloadJob> job) {
  const int64_t started = _clock.monotonicMs();
  job->_run = std::make_shared<DownloadJob::Run>();
  std::exception_ptr error;
  fs::path path;
  try {
    path = co_await _steps(job, started);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (job->_cancelSignal.aborted()) {
      error = std::make_exception_ptr(DownloadCancelled());
    } else {
      try {
        std::rethrow_exception(error);
      } catch (const ApiException&) {
      } catch (const DownloadFailed&) {
      } catch (...) {
        error = std::make_exception_ptr(DownloadFailed::wrapping(error));
      }
    }
  }
  error = co_await _cleanUp(job, error);
  --_active;
  _finish(job, error, path);
  _pump();
}

async::Task<fs::path> Downloads::_steps(std::shared_ptr<DownloadJob> job, int64_t started) {
  const async::AbortSignal cancel = job->_cancelSignal.signal();
  DownloadJob::Run& run = *job->_run;

  // Temporaries stay out of co_await expressions: g++ 12 may destroy them twice.
  async::Task<void> swept = _initialSweep.wait();
  co_await untilCancelled(std::move(swept), cancel);
  const fs::path target = co_await _chooseTarget(job);
  job->_final = target;
  throwIfCancelled(cancel);
  _reservations->holdTarget(target);
  run.reservation = target;
  run.partPath = DownloadReservations::partPathOf(target);
  const bool ownFolder = !job->_requested;

  const int64_t size = job->_file.size;
  if (ownFolder && size > 0) {
    std::function<std::optional<int64_t>()> measure = [target] { return regularFileSize(target); };
    async::Task<std::optional<int64_t>> measuring = async::runOffLoop<std::optional<int64_t>>(std::move(measure));
    std::optional<int64_t> present = co_await untilCancelled(std::move(measuring), cancel);
    fs::path found = target;
    if ((!present || *present != size) && run.earlier) {
      found = *run.earlier;
      measure = [found] { return regularFileSize(found); };
      measuring = async::runOffLoop<std::optional<int64_t>>(std::move(measure));
      present = co_await untilCancelled(std::move(measuring), cancel);
    }
    if (present && *present == size) {
      job->_received = size;
      job->_total = size;
      job->_final = found;
      co_return found;
    }
  }

  const fs::path folder = target.parent_path();
  const fs::path dl = _temporaryFolder() / "dl";
  std::function<kit::FileStatus()> makeFolder = [folder, dl, ownFolder] {
    if (!ownFolder) {
      std::error_code error;
      fs::create_directories(folder, error);
      return error ? kit::FileStatus::failure("mkdir", error.value()) : kit::FileStatus::success();
    }
    // Each private level from "dl" down (another server's files lie one level deeper).
    kit::FileStatus status = kit::makePrivateDir(dl);
    fs::path level = dl;
    for (const fs::path& part : folder.lexically_relative(dl)) {
      if (!status) break;
      level /= part;
      status = kit::makePrivateDir(level);
    }
    return status;
  };
  async::Task<kit::FileStatus> making = async::runOffLoop<kit::FileStatus>(std::move(makeFolder));
  kit::FileStatus made = co_await untilCancelled(std::move(making), cancel);
  if (!made) throw DownloadFileError(made.step, folder, made.error);
  if (ownFolder) {
    const fs::path part = run.partPath;
    std::function<int()> remove = [part] { return removeFile(part); };
    const int removed = co_await async::runOffLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) throw DownloadFileError("delete", part, removed);
  }

  async::Task<DownloadResponse> opening = _opener(job->_file, job->_origin, job->_cancelSignal);
  DownloadResponse response = co_await untilCancelled(std::move(opening), cancel);
  if (cancel.aborted()) {
    if (response.body) response.body->cancel();
    throw DownloadCancelled();
  }
  job->_total = response.contentLength ? *response.contentLength : size;
  job->_body = std::move(response.body);

  const fs::path part = run.partPath;
  auto file = std::make_shared<PartFile>();
  std::shared_ptr<RunFiles> files = run.files;
  std::function<int()> create = [part, file, files] {
    file->fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file->fd < 0) return errno;
    if (files->note(&RunFiles::Notes::partCreated)) return 0;
    file->closeNow();
    removeFile(part);
    return ECANCELED;
  };
  const int created = co_await async::runOffLoop<int>(std::move(create));
  if (created != 0) throw DownloadFileError("create", part, created);
  run.part = file;
  throwIfCancelled(cancel);

  co_await _receive(job, started);

  throwIfCancelled(cancel);
  std::function<int()> flush = [file] { return ::fsync(file->fd) == 0 ? 0 : errno; };
  const int flushed = co_await async::runOffLoop<int>(std::move(flush));
  if (flushed != 0) throw DownloadFileError("flush", part, flushed);
  if (response.contentLength && job->_received != *response.contentLength) {
    throw DownloadFailed(std::make_exception_ptr(DownloadHttpError("Incomplete download")), "Incomplete download");
  }
  std::function<int()> close = [file] { return file->closeNow(); };
  const int closed = co_await async::runOffLoop<int>(std::move(close));
  run.part.reset();
  if (closed != 0) throw DownloadFileError("close", part, closed);
  throwIfCancelled(cancel);

  co_await _moveIntoPlace(job);
  co_return target;
}

// The complete ".part" file goes to the target: a save-as first creates its target (only where nothing
// is), so that nothing that appeared there since the choice is replaced, and syncs the folder after.
async::Task<void> Downloads::_moveIntoPlace(std::shared_ptr<DownloadJob> job) {
  const async::AbortSignal cancel = job->_cancelSignal.signal();
  const bool ownFolder = !job->_requested;
  const fs::path target = *job->_final;
  const fs::path part = job->_run->partPath;
  std::shared_ptr<RunFiles> files = job->_run->files;

  if (!ownFolder) {
    std::function<int()> place = [target, files] {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return errno;
      ::close(fd);
      if (files->note(&RunFiles::Notes::targetCreated)) return 0;
      removeFile(target);
      return ECANCELED;
    };
    const int placed = co_await async::runOffLoop<int>(std::move(place));
    if (placed != 0) throw DownloadFileError("create", target, placed);
    throwIfCancelled(cancel);
  }

  std::function<int()> move = [part, target, files, ownFolder] {
    if (::rename(part.c_str(), target.c_str()) != 0) return errno;
    if (!files->note(&RunFiles::Notes::renamed)) {
      removeFile(target);
      return ECANCELED;
    }
    // Done means the file is where the user asked, also after a power cut. The private folder's
    // files are fetched again when a rename there is lost.
    if (!ownFolder) kit::syncParentFolder(target);
    return 0;
  };
  const int moved = co_await async::runOffLoop<int>(std::move(move));
  if (moved != 0) throw DownloadFileError("rename", part, moved);
  // A cancel that came while the file was moved into place takes it away again (the clean-up).
  throwIfCancelled(cancel);
}

async::Task<fs::path> Downloads::_chooseTarget(std::shared_ptr<DownloadJob> job) {
  const async::AbortSignal cancel = job->_cancelSignal.signal();
  if (!job->_requested) {
    // The home server's files keep the layout files already stored rely on. A further server's go
    // into a folder named by the digest of its origin: one folder per origin, whatever its length and
    // characters.
    const fs::path dl = _temporaryFolder() / "dl";
    const fs::path inFolder = fs::path(_safeName(job->_file.id)) / _safeName(job->_file.name);
    fs::path target = dl / inFolder;
    if (!job->_origin.empty()) {
      target = dl / ("@" + kit::sha256Hex(job->_origin)) / inFolder;
      // Earlier versions named the folder by the origin itself, its ':' and '/' turned into '_' and
      // cut at 180 bytes. Such a folder still serves an origin that no other could have shared it
      // with: one without '_' of its own and short enough to be whole.
      const std::string legacy = _safeName(job->_origin);
      if (job->_origin.find('_') == std::string::npos && legacy.size() == job->_origin.size()) {
        job->_run->earlier = dl / ("@" + legacy) / inFolder;
      }
    }
    if (_reservations->holdsTarget(target)) {
      throw DownloadFailed(std::make_exception_ptr(DownloadFileError("Download target is busy")),
                           "Download target is busy");
    }
    co_return target;
  }
  std::shared_ptr<DownloadJob::Run> run = job->_run;
  std::shared_ptr<DownloadReservations> held = _reservations;
  TakenTest taken = [run, held, cancel](fs::path candidate) -> async::Task<bool> {
    return candidateTaken(run, held, cancel, std::move(candidate));
  };
  fs::path requested = *job->_requested;
  co_return co_await uniqueTarget(std::move(requested), std::move(taken), job->_firstDuplicate);
}

async::Task<bool> Downloads::candidateTaken(std::shared_ptr<DownloadJob::Run> run,
                                            std::shared_ptr<DownloadReservations> held, async::AbortSignal cancel,
                                            fs::path candidate) {
  if (held->holdsTarget(candidate)) co_return true;
  held->holdTarget(candidate);
  run->reservation = candidate;
  std::function<bool()> look = [candidate] { return somethingAt(candidate) || somethingAt(DownloadReservations::partPathOf(candidate)); };
  async::Task<bool> looking = async::runOffLoop<bool>(std::move(look));
  const bool present = co_await untilCancelled(std::move(looking), cancel);
  if (present) {
    held->releaseTarget(candidate);
    run->reservation.reset();
    co_return true;
  }
  co_return false;
}

async::Task<void> Downloads::_receive(std::shared_ptr<DownloadJob> job, int64_t started) {
  const async::AbortSignal cancel = job->_cancelSignal.signal();
  DownloadJob::Run& run = *job->_run;
  std::shared_ptr<PartFile> file = run.part;
  const fs::path part = run.partPath;
  DownloadBody* body = job->_body.get();
  int64_t lastReport = started;
  while (true) {
    // The cancel ends a read that waits for the network (the body gives its end, or the abort).
    std::optional<std::string> next = co_await body->next(kBufferBytes);
    throwIfCancelled(cancel);
    if (!next) break;
    auto chunk = std::make_shared<const std::string>(std::move(*next));
    // Larger chunks go out in slices of the buffer's size, the cancel looked at before each.
    for (size_t at = 0; at < chunk->size(); at += kBufferBytes) {
      if (chunk->size() > kBufferBytes) throwIfCancelled(cancel);
      const size_t length = std::min(kBufferBytes, chunk->size() - at);
      std::function<int()> write = [file, chunk, at, length] {
        return kit::writeAll(file->fd, std::string_view(chunk->data() + at, length));
      };
      const int written = co_await async::runOffLoop<int>(std::move(write));
      if (written != 0) throw DownloadFileError("write", part, written);
    }
    job->_received += static_cast<int64_t>(chunk->size());
    const int64_t now = _clock.monotonicMs();
    if (now - lastReport >= kReportEveryMs) {
      lastReport = now;
      job->_progress->set({DownloadPhase::running, job->_received, job->_total, ""});
    }
  }
}

async::Task<std::exception_ptr> Downloads::_cleanUp(std::shared_ptr<DownloadJob> job, std::exception_ptr error) {
  DownloadJob::Run& run = *job->_run;
  auto quietly = [&error](std::exception_ptr failure) {
    if (!error) error = std::make_exception_ptr(DownloadFailed::wrapping(failure));
  };
  if (job->_body) {
    try {
      job->_body->cancel();
    } catch (...) {
      quietly(std::current_exception());
    }
  }
  if (std::shared_ptr<PartFile> file = std::exchange(run.part, nullptr)) {
    std::function<int()> close = [file] { return file->closeNow(); };
    const int closed = co_await async::runOffLoop<int>(std::move(close));
    if (closed != 0) quietly(std::make_exception_ptr(DownloadFileError("close", run.partPath, closed)));
  }
  const RunFiles::Notes made = run.files->notes();
  if (made.partCreated && !made.renamed) {
    const fs::path part = run.partPath;
    std::function<int()> remove = [part] { return removeFile(part); };
    const int removed = co_await async::runOffLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) quietly(std::make_exception_ptr(DownloadFileError("delete", part, removed)));
  }
  if (error && made.targetCreated && job->_final) {
    const fs::path target = *job->_final;
    std::function<int()> remove = [target] { return removeFile(target); };
    const int removed = co_await async::runOffLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) {
      error = std::make_exception_ptr(DownloadFailed::wrapping(
          std::make_exception_ptr(DownloadFileError("delete", target, removed))));
    }
  }
  if (run.reservation) {
    _reservations->releaseTarget(*run.reservation);
    run.reservation.reset();
  }
  co_return error;
}

// ---- Free names beside existing files --------------------------------------------------------------

async::Task<fs::path> Downloads::uniqueTarget(fs::path path, TakenTest taken, int first) {
  async::Task<bool> asked = taken(path);
  if (!co_await std::move(asked)) co_return path;
  const std::string text = path.string();
  const size_t separator = text.find_last_of("/\\");
  const size_t dot = text.rfind('.');
  const size_t segmentStart = separator == std::string::npos ? 0 : separator + 1;
  std::string stem = text;
  std::string extension;
  if (dot != std::string::npos && dot > segmentStart) {
    stem = text.substr(0, dot);
    extension = text.substr(dot);
  }
  for (int64_t n = first;; ++n) {
    fs::path candidate = stem + " (" + std::to_string(n) + ")" + extension;
    async::Task<bool> asking = taken(candidate);
    if (!co_await std::move(asking)) co_return candidate;
  }
}

}  // namespace plimo
