#include "app/net/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "app/api.h"
#include "app/api_exception.h"
#include "app/kit/atomic_file.h"
#include "app/kit/text.h"
#include "app/kit/xdg.h"
#include "app/media_api.h"
#include "app/net/work_queue.h"

namespace plimo {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSafeNameBytes = 180;

// ---- Reservations: the paths that running jobs hold, shared by every manager of the process ------

std::set<std::string>& reservations() {
  static std::set<std::string> paths;
  return paths;
}

std::string reservationKey(const fs::path& path) { return path.string(); }

fs::path partPathOf(const fs::path& path) {
  fs::path part = path;
  part += ".part";
  return part;
}

void reservePair(const fs::path& path) {
  reservations().insert(reservationKey(path));
  reservations().insert(reservationKey(partPathOf(path)));
}

void releasePair(const fs::path& path) {
  reservations().erase(reservationKey(path));
  reservations().erase(reservationKey(partPathOf(path)));
}

// ---- Blocking file steps, run on GIO's worker pool -------------------------------------------------

// The ".part" descriptor; shared with a write that may still be on a worker when the run goes away,
// so it is closed by whichever lets go last.
struct PartFile {
  int fd = -1;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
  }
  int closeNow() {
    const int f = std::exchange(fd, -1);
    if (f < 0) return 0;
    return ::close(f) == 0 ? 0 : errno;
  }
};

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

int removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  return errno;
}

int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

struct StaleCandidate {
  fs::path path;
  int64_t modifiedMs = 0;
};

// Plain ".part" files under `folder`, links never followed.
std::vector<StaleCandidate> listPartFiles(const fs::path& folder) {
  std::vector<StaleCandidate> found;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return found;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) throw DownloadFileError("list", folder, error.value());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) throw DownloadFileError("list", folder, error.value());
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    found.push_back({path, ms});
  }
  return found;
}

template <class T>
async::Task<T> offLoop(std::function<T()> work) {
  return net::runOffLoop<T>(std::move(work));
}

// ---- Waiting with cancel ---------------------------------------------------------------------------

template <class T>
struct Race {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  async::Deferred<void> over;
};

template <class T>
async::Task<void> runRacer(async::Task<T> step, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(step);
      race->value.emplace(true);
    } else {
      race->value.emplace(co_await std::move(step));
    }
  } catch (...) {
    race->error = std::current_exception();
  }
  race->over.resolve();
}

// The step raced against the job's cancel: DownloadCancelled when the cancel comes first. The step is
// dropped then and its outcome ignored.
template <class T>
async::Task<T> untilCancelled(async::Task<T> step, async::AbortSignal cancel) {
  if (cancel.aborted()) throw DownloadCancelled();
  auto race = std::make_shared<Race<T>>();
  async::Task<void> racer = runRacer<T>(std::move(step), race);
  async::AbortSubscription link = cancel.connect([race] { race->over.resolve(); });
  co_await race->over.wait();
  if (!race->value && !race->error) throw DownloadCancelled();
  if (race->error) std::rethrow_exception(race->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}

void throwIfCancelled(const async::AbortSignal& cancel) {
  if (cancel.aborted()) throw DownloadCancelled();
}

bool isCancelled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DownloadCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string textOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "download failed";
  }
}

// ---- The body of an Api answer ---------------------------------------------------------------------

class ApiDownloadBody final : public DownloadBody {
 public:
  explicit ApiDownloadBody(ApiBody body) : _body(std::move(body)) {}
  async::Task<std::optional<std::string>> next(size_t maxBytes) override { return _body.next(maxBytes); }
  void cancel() override { _body.cancel(); }

 private:
  ApiBody _body;
};

async::Task<void> sweepFirst(Downloads* self, async::Deferred<void> done) {
  try {
    co_await self->sweepStale();
  } catch (...) {
    // A failed sweep counts as none: downloads go on.
  }
  done.resolve();
}

}  // namespace

// ---- Errors and responses --------------------------------------------------------------------------

DownloadFailed DownloadFailed::wrapping(std::exception_ptr cause) {
  std::string text = textOf(cause);
  return DownloadFailed(std::move(cause), text);
}

DownloadFileError::DownloadFileError(std::string_view step, const fs::path& path, int error)
    : std::runtime_error(std::string(step) + " " + path.string() + ": " + std::strerror(error)), _error(error) {}

DownloadResponse downloadResponseOf(ApiResponse response) {
  DownloadResponse out;
  out.status = response.status;
  SoupMessageHeaders* headers = response.headers.get();
  if (headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const char* coding = soup_message_headers_get_list(headers, "Content-Encoding");
    const bool asSent = coding == nullptr || g_ascii_strcasecmp(coding, "identity") == 0;
    const goffset length = soup_message_headers_get_content_length(headers);
    if (asSent && length >= 0) out.contentLength = static_cast<int64_t>(length);
  }
  out.body = std::make_unique<ApiDownloadBody>(std::move(response.body));
  return out;
}

namespace {
async::Task<DownloadResponse> openThrough(Api& api, std::string fileId, async::AbortTrigger cancel) {
  ApiResponse response = co_await MediaApi::openFile(api, std::move(fileId), std::move(cancel));
  co_return downloadResponseOf(std::move(response));
}
}  // namespace

DownloadOpener downloadOpenerOf(std::function<Api&(const ChatFile& file)> clientFor) {
  return [clientFor = std::move(clientFor)](const ChatFile& file, async::AbortTrigger cancel) {
    return openThrough(clientFor(file), file.id, std::move(cancel));
  };
}

fs::path defaultDownloadFolder() {
  const fs::path cache = kit::cacheHome();
  if (cache.is_absolute() && cache != "/.cache") return cache / "plimochat";
  // No usable home at all: a folder of this user's own, never one shared fixed name in /tmp.
  return kit::tempDir() / ("plimochat-" + std::to_string(::geteuid()));
}

// ---- Jobs ------------------------------------------------------------------------------------------

struct DownloadJob::Run {
  std::optional<fs::path> reservation;
  std::shared_ptr<PartFile> part;
  fs::path partPath;
  bool partCreated = false;
  bool renamed = false;
  bool targetCreated = false;
};

DownloadJob::DownloadJob(ChatFile file, std::optional<fs::path> requested, int firstDuplicate)
    : _file(std::move(file)), _requested(std::move(requested)), _firstDuplicate(firstDuplicate) {}

fs::path DownloadJob::target() const {
  if (_final) return *_final;
  if (_requested) return *_requested;
  return {};
}

void DownloadJob::cancel() {
  if (_cancelAction) _cancelAction();
}

// ---- The manager -----------------------------------------------------------------------------------

Downloads::Downloads(DownloadOpener opener) : Downloads(std::move(opener), Options{}) {}

Downloads::Downloads(DownloadOpener opener, Options options)
    : _opener(std::move(opener)),
      _clock(options.clock ? options.clock : &async::Clock::real()),
      _askTemporaryFolder(options.temporaryFolder ? std::move(options.temporaryFolder) : defaultDownloadFolder) {
  _runs.add(sweepFirst(this, _initialSweep));
}

Downloads::~Downloads() {
  *_alive = false;
  // The runs are dropped below, before they could clean up after themselves: do it for them now.
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  for (auto& [id, job] : _jobs) jobs.push_back(job);
  for (auto& job : jobs) {
    job->_cancelSignal.abort();
    if (job->_body) job->_body->cancel();
    if (auto run = job->_run) {
      run->part.reset();
      if (run->partCreated && !run->renamed) removeFile(run->partPath);
      if (run->targetCreated && job->_final) removeFile(*job->_final);
      if (run->reservation) releasePair(*run->reservation);
    }
    _finish(job, std::make_exception_ptr(DownloadCancelled()), {});
  }
  _queue.clear();
  _runs.cancelAll();
}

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
  if (dot != std::string::npos && dot != 0 && name.size() - dot < kMaxSafeNameBytes) extension = name.substr(dot);
  const std::string_view rest = std::string_view(name).substr(0, extension.empty() ? name.size() : dot);
  size_t cut = std::min(rest.size(), kMaxSafeNameBytes - extension.size());
  // Back to the start of a code point.
  while (cut > 0 && cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
  return std::string(rest.substr(0, cut)) + extension;
}

bool Downloads::_takenByDownload(const fs::path& path) {
  const auto& held = reservations();
  return held.count(reservationKey(path)) > 0 || held.count(reservationKey(partPathOf(path))) > 0;
}

fs::path Downloads::_temporaryFolder() {
  if (!_temporary) _temporary = _askTemporaryFolder();
  return *_temporary;
}

std::shared_ptr<DownloadJob> Downloads::start(const ChatFile& file, std::optional<fs::path> target,
                                              int firstDuplicate) {
  if (auto it = _jobs.find(file.id); it != _jobs.end()) return it->second;
  std::shared_ptr<DownloadJob> job(new DownloadJob(file, std::move(target), firstDuplicate));
  std::weak_ptr<bool> alive = _alive;
  std::weak_ptr<DownloadJob> weak = job;
  job->_cancelAction = [this, alive, weak] {
    auto live = alive.lock();
    auto held = weak.lock();
    if (live && *live && held) _cancel(held);
  };
  _jobs[file.id] = job;
  _queue.push_back(job);
  _pump();
  return job;
}

std::shared_ptr<DownloadProgressNotifier> Downloads::watch(const std::string& fileId) const {
  auto it = _jobs.find(fileId);
  return it == _jobs.end() ? nullptr : it->second->_progress;
}

void Downloads::cancel(const std::string& fileId) {
  auto it = _jobs.find(fileId);
  if (it != _jobs.end()) _cancel(std::shared_ptr<DownloadJob>(it->second));
}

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

void Downloads::_pump() {
  while (_active < kMaxRunning && !_queue.empty()) {
    std::shared_ptr<DownloadJob> job = _queue.front();
    _queue.pop_front();
    ++_active;
    job->_progress->set({DownloadPhase::running, 0, 0, ""});
    _runs.add(_run(job));
  }
}

void Downloads::_finish(const std::shared_ptr<DownloadJob>& job, std::exception_ptr error, const fs::path& path) {
  job->_finished = true;
  if (auto it = _jobs.find(job->_file.id); it != _jobs.end() && it->second == job) _jobs.erase(it);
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

async::Task<void> Downloads::_run(std::shared_ptr<DownloadJob> job) {
  const int64_t started = _clock->monotonicMs();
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
  reservePair(target);
  run.reservation = target;
  run.partPath = partPathOf(target);
  const bool ownFolder = !job->_requested;

  const int64_t size = job->_file.size;
  if (ownFolder && size > 0) {
    std::function<std::optional<int64_t>()> measure = [target] { return regularFileSize(target); };
    async::Task<std::optional<int64_t>> measuring = offLoop<std::optional<int64_t>>(std::move(measure));
    std::optional<int64_t> present = co_await untilCancelled(std::move(measuring), cancel);
    if (present && *present == size) {
      job->_received = size;
      job->_total = size;
      co_return target;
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
    kit::FileStatus status = kit::makePrivateDir(dl);
    return status ? kit::makePrivateDir(folder) : status;
  };
  async::Task<kit::FileStatus> making = offLoop<kit::FileStatus>(std::move(makeFolder));
  kit::FileStatus made = co_await untilCancelled(std::move(making), cancel);
  if (!made) throw DownloadFileError(made.step, folder, made.error);
  if (ownFolder) {
    const fs::path part = run.partPath;
    std::function<int()> remove = [part] { return removeFile(part); };
    const int removed = co_await offLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) throw DownloadFileError("delete", part, removed);
  }

  async::Task<DownloadResponse> opening = _opener(job->_file, job->_cancelSignal);
  DownloadResponse response = co_await untilCancelled(std::move(opening), cancel);
  if (cancel.aborted()) {
    if (response.body) response.body->cancel();
    throw DownloadCancelled();
  }
  job->_total = response.contentLength ? *response.contentLength : size;
  job->_body = std::move(response.body);

  const fs::path part = run.partPath;
  auto file = std::make_shared<PartFile>();
  std::function<int()> create = [part, file] {
    file->fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return file->fd >= 0 ? 0 : errno;
  };
  const int created = co_await offLoop<int>(std::move(create));
  if (created != 0) throw DownloadFileError("create", part, created);
  run.part = file;
  run.partCreated = true;
  throwIfCancelled(cancel);

  co_await _receive(job, started);

  throwIfCancelled(cancel);
  std::function<int()> flush = [file] { return ::fsync(file->fd) == 0 ? 0 : errno; };
  const int flushed = co_await offLoop<int>(std::move(flush));
  if (flushed != 0) throw DownloadFileError("flush", part, flushed);
  if (response.contentLength && job->_received != *response.contentLength) {
    throw DownloadFailed(std::make_exception_ptr(DownloadHttpError("Incomplete download")), "Incomplete download");
  }
  std::function<int()> close = [file] { return file->closeNow(); };
  const int closed = co_await offLoop<int>(std::move(close));
  run.part.reset();
  if (closed != 0) throw DownloadFileError("close", part, closed);
  throwIfCancelled(cancel);

  if (!ownFolder) {
    std::function<int()> place = [target] {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    };
    const int placed = co_await offLoop<int>(std::move(place));
    if (placed != 0) throw DownloadFileError("create", target, placed);
    run.targetCreated = true;
    throwIfCancelled(cancel);
  }

  std::function<int()> move = [part, target] { return ::rename(part.c_str(), target.c_str()) == 0 ? 0 : errno; };
  const int moved = co_await offLoop<int>(std::move(move));
  if (moved != 0) throw DownloadFileError("rename", part, moved);
  run.renamed = true;
  run.targetCreated = true;
  throwIfCancelled(cancel);
  co_return target;
}

async::Task<fs::path> Downloads::_chooseTarget(std::shared_ptr<DownloadJob> job) {
  const async::AbortSignal cancel = job->_cancelSignal.signal();
  if (!job->_requested) {
    const fs::path target =
        _temporaryFolder() / "dl" / _safeName(job->_file.id) / _safeName(job->_file.name);
    if (_takenByDownload(target)) {
      throw DownloadFailed(std::make_exception_ptr(DownloadFileError("Download target is busy")),
                           "Download target is busy");
    }
    co_return target;
  }
  std::shared_ptr<DownloadJob::Run> run = job->_run;
  TakenTest taken = [run, cancel](fs::path candidate) -> async::Task<bool> {
    return candidateTaken(run, cancel, std::move(candidate));
  };
  fs::path requested = *job->_requested;
  co_return co_await uniqueTarget(std::move(requested), std::move(taken), job->_firstDuplicate);
}

async::Task<bool> Downloads::candidateTaken(std::shared_ptr<DownloadJob::Run> run, async::AbortSignal cancel,
                                            fs::path candidate) {
  if (_takenByDownload(candidate)) co_return true;
  reservePair(candidate);
  run->reservation = candidate;
  std::function<bool()> look = [candidate] { return somethingAt(candidate) || somethingAt(partPathOf(candidate)); };
  async::Task<bool> looking = offLoop<bool>(std::move(look));
  const bool present = co_await untilCancelled(std::move(looking), cancel);
  if (present) {
    releasePair(candidate);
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
    std::optional<std::string> piece = co_await body->next(kBufferBytes);
    throwIfCancelled(cancel);
    if (!piece) break;
    auto chunk = std::make_shared<const std::string>(std::move(*piece));
    // Larger pieces go out in slices of the buffer's size, the cancel looked at before each.
    for (size_t at = 0; at < chunk->size(); at += kBufferBytes) {
      if (chunk->size() > kBufferBytes) throwIfCancelled(cancel);
      const size_t length = std::min(kBufferBytes, chunk->size() - at);
      std::function<int()> write = [file, chunk, at, length] { return writeAll(file->fd, chunk->data() + at, length); };
      const int written = co_await offLoop<int>(std::move(write));
      if (written != 0) throw DownloadFileError("write", part, written);
    }
    job->_received += static_cast<int64_t>(chunk->size());
    const int64_t now = _clock->monotonicMs();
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
    const int closed = co_await offLoop<int>(std::move(close));
    if (closed != 0) quietly(std::make_exception_ptr(DownloadFileError("close", run.partPath, closed)));
  }
  if (run.partCreated && !run.renamed) {
    const fs::path part = run.partPath;
    std::function<int()> remove = [part] { return removeFile(part); };
    const int removed = co_await offLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) quietly(std::make_exception_ptr(DownloadFileError("delete", part, removed)));
  }
  if (error && run.targetCreated && job->_final) {
    const fs::path target = *job->_final;
    std::function<int()> remove = [target] { return removeFile(target); };
    const int removed = co_await offLoop<int>(std::move(remove));
    if (removed != 0 && removed != ENOENT) {
      error = std::make_exception_ptr(DownloadFailed::wrapping(
          std::make_exception_ptr(DownloadFileError("delete", target, removed))));
    }
  }
  if (run.reservation) {
    releasePair(*run.reservation);
    run.reservation.reset();
  }
  co_return error;
}

// ---- Unique targets and the stale sweep ------------------------------------------------------------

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

async::Task<int> Downloads::sweepStale() {
  return _pendingSweep.get([this]() { return _sweep(_clock->wallMs()); });
}

async::Task<int> Downloads::_sweep(int64_t nowMs) {
  const fs::path folder = _temporaryFolder() / "dl";
  std::function<std::vector<StaleCandidate>()> list = [folder] { return listPartFiles(folder); };
  std::vector<StaleCandidate> candidates = co_await offLoop<std::vector<StaleCandidate>>(std::move(list));
  int count = 0;
  for (const StaleCandidate& candidate : candidates) {
    const std::string key = reservationKey(candidate.path);
    if (reservations().count(key) > 0 || nowMs - candidate.modifiedMs <= kStaleAfterMs) continue;
    reservations().insert(key);
    const fs::path path = candidate.path;
    std::function<int()> remove = [path] { return removeFile(path); };
    const int removed = co_await offLoop<int>(std::move(remove));
    reservations().erase(key);
    if (removed == ENOENT) continue;
    if (removed != 0) throw DownloadFileError("delete", path, removed);
    ++count;
  }
  co_return count;
}

}  // namespace plimo
