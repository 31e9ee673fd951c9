// The sweep of the private download folder.

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "app/async/off_loop.h"
#include "app/transfers/downloads.h"
#include "app/transfers/downloads_internal.h"

namespace plimo {
namespace fs = std::filesystem;
using namespace downloads_internal;

namespace {

struct StaleCandidate {
  fs::path path;
  int64_t modifiedMs = 0;
  // Selects the shorter of the two keeping times in _sweep.
  bool part = false;
};

// Plain files under `folder`, links never followed.
std::vector<StaleCandidate> listDownloadFiles(const fs::path& folder) {
  std::vector<StaleCandidate> found;
  std::error_code error;
  // symlink_status does not follow a link, so a missing folder or a link in its place gives an
  // empty list, not an error.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return found;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) throw DownloadFileError("list", folder, error.value());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) throw DownloadFileError("list", folder, error.value());
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Milliseconds, to compare with nowMs in _sweep: 5 s and 250000000 ns give 5250.
    const int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const bool part = name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    found.push_back({path, ms, part});
  }
  return found;
}

}  // namespace

async::Task<int> Downloads::sweepStale() {
  return _pendingSweep.get([this]() { return _sweep(_clock.wallMs()); });
}

async::Task<int> Downloads::_sweep(int64_t nowMs) {
  const fs::path folder = _temporaryFolder() / "dl";
  std::function<std::vector<StaleCandidate>()> list = [folder] { return listDownloadFiles(folder); };
  std::vector<StaleCandidate> candidates = co_await async::runOffLoop<std::vector<StaleCandidate>>(std::move(list));
  int count = 0;
  for (const StaleCandidate& candidate : candidates) {
    const int64_t keptFor = candidate.part ? kStaleAfterMs : kCompleteStaleAfterMs;
    // Checked after the listing, so a file that a job has reserved meanwhile is spared. At 25
    // hours (90000000 ms) a ".part" file is past its 86400000 ms and goes, while a complete file,
    // kept for 864000000 ms, stays.
    if (_reservations->holds(candidate.path) || nowMs - candidate.modifiedMs <= keptFor) continue;
    // Held while the worker deletes, so a job that picks this path meanwhile finds it taken.
    _reservations->hold(candidate.path);
    const fs::path path = candidate.path;
    std::function<int()> remove = [path] { return removeFile(path); };
    const int removed = co_await async::runOffLoop<int>(std::move(remove));
    // Released before the result is looked at, so the throw below leaves no path held.
    _reservations->release(candidate.path);
    if (removed == ENOENT) continue;
    if (removed != 0) throw DownloadFileError("delete", path, removed);
    ++count;
  }
  co_return count;
}

}  // namespace plimo
