#pragma once

// Shared by the files of the download manager; not for other units.

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/async/abort.h"
#include "app/async/deferred.h"
#include "app/async/off_loop.h"
#include "app/async/task.h"
#include "app/transfers/downloads.h"

namespace plimo {

namespace downloads_internal {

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

// What a run has put on disk, shared with its file steps on the worker pool. The manager's destructor
// cannot wait for a step in flight: it abandons the run and removes what the notes say, and a step
// that lands after that removes what it made itself. The lock covers the notes only, never a file call.
class RunFiles {
 public:
  struct Notes {
    bool partCreated = false;
    bool targetCreated = false;  // the save-as placeholder, or the renamed file
    bool renamed = false;
  };

  // Notes what a step made; false when the run was abandoned meanwhile (the step removes it).
  bool note(bool Notes::*made) {
    std::lock_guard lock(_lock);
    if (_abandoned) return false;
    _notes.*made = true;
    if (made == &Notes::renamed) _notes.targetCreated = true;
    return true;
  }
  Notes notes() {
    std::lock_guard lock(_lock);
    return _notes;
  }
  // From now on no step notes anything: what the notes say is left for the caller to remove.
  Notes abandon() {
    std::lock_guard lock(_lock);
    _abandoned = true;
    return _notes;
  }

 private:
  std::mutex _lock;
  bool _abandoned = false;
  Notes _notes;
};

inline int removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  return errno;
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

inline void throwIfCancelled(const async::AbortSignal& cancel) {
  if (cancel.aborted()) throw DownloadCancelled();
}

}  // namespace downloads_internal

// What one run holds, for its clean-up.
struct DownloadJob::Run {
  std::optional<std::filesystem::path> reservation;
  std::shared_ptr<downloads_internal::PartFile> part;
  std::filesystem::path partPath;
  std::shared_ptr<downloads_internal::RunFiles> files = std::make_shared<downloads_internal::RunFiles>();
  // Where an earlier version of the application kept the same file of a further server; read (never
  // written) when the file is not at the target.
  std::optional<std::filesystem::path> earlier;
};

}  // namespace plimo
