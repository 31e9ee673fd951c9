/*
 * Keeps voice clips in one private folder and makes sure unwanted ones go in the end. clipPath
 * checks the name and the folder before handing out a path, which write, read and size then take
 * as given. remove retries a failed deletion and falls back to an empty marker file beside the
 * clip; sweep turns the markers it finds back into clip paths and passes them, along with stale
 * clips, to remove.
 */
#include "app/voice/voice_clip_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/async/sleep.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/xdg.h"
#include "app/voice/outbox_entry.h"
#include "app/voice/private_voice_files.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice clips";
constexpr std::string_view kMarker = ".delete";
constexpr int64_t kStaleMs = int64_t{24} * 3600 * 1000;
// Fifteen minutes of the largest encoding stay far below this.
constexpr size_t kMaxClipBytes = size_t{256} << 20;

// The suffix goes after the full name, extension included ("a.ogg" gives "a.ogg.delete"), so sweep
// gets the clip's name back by cutting it off.
std::filesystem::path markerOf(const std::filesystem::path& path) {
  return path.string() + std::string(kMarker);
}

}  // namespace

std::filesystem::path defaultVoiceClipFolder() { return kit::appCacheDir() / "voice"; }

VoiceClipFiles::VoiceClipFiles(std::filesystem::path folder, async::Clock& clock)
    : _folder(std::move(folder)), _clock(clock) {}

std::filesystem::path VoiceClipFiles::clipPath(std::string_view clipId, std::string_view ext) const {
  // Checked before the name is joined to the folder, because the path is built from these two
  // strings alone.
  if (!OutboxEntry::validClientId(clipId) || !OutboxEntry::validExt(ext))
    throw std::invalid_argument("voice clip name");
  if (auto status = openPrivateFolder(_folder); !status)
    throw std::runtime_error("voice clip folder " + _folder.string() + ": " + status.message());
  return _folder / (std::string(clipId) + "." + std::string(ext));
}

void VoiceClipFiles::write(const std::filesystem::path& path, std::string_view bytes) const {
  if (auto status = createPrivateFile(path, bytes); !status)
    throw std::runtime_error("voice clip " + path.string() + ": " + status.message());
}

std::string VoiceClipFiles::read(const std::filesystem::path& path) const {
  kit::FileStatus status;
  auto bytes = kit::readFile(path, kMaxClipBytes, &status);
  if (!bytes) throw std::runtime_error("voice clip " + path.string() + ": " + status.message());
  return std::move(*bytes);
}

int64_t VoiceClipFiles::size(const std::filesystem::path& path) const {
  struct stat info {};
  // A directory or other non-regular file also gives -1, whereas an empty clip gives 0.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return int64_t{info.st_size};
}

async::Task<void> VoiceClipFiles::remove(std::filesystem::path path) {
  constexpr async::Millis kWaits[] = {async::Millis(50), async::Millis(100)};
  for (size_t attempt = 0;; ++attempt) {
    // The marker is cleared only once the clip is gone; in the other order, a stop between the two
    // steps would leave a clip that nothing marks.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
      clearMarker(path);
      co_return;
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    // With two waits, attempts 0 and 1 are followed by 50 and 100 ms, and a failure of attempt 2
    // gives up.
    if (attempt == std::size(kWaits)) {
      logLine(kArea, "delete failed (" + path.string() + "): " + std::strerror(error));
      leaveMarker(path);
      co_return;
    }
    co_await async::sleepFor(_clock, kWaits[attempt]);
  }
}

void VoiceClipFiles::clearMarker(const std::filesystem::path& path) const {
  const auto marker = markerOf(path);
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
    logLine(kArea, "deletion marker cleanup failed (" + path.string() + "): " + std::strerror(errno));
}

void VoiceClipFiles::leaveMarker(const std::filesystem::path& path) const {
  auto status = createPrivateFile(markerOf(path), "");
  // A marker left by an earlier failed deletion serves just as well, so EEXIST is not logged.
  if (!status && status.error != EEXIST)
    logLine(kArea, "deletion marker failed (" + path.string() + "): " + status.message());
}

async::Task<void> VoiceClipFiles::sweep() {
  // Paths are collected first and deleted after the loop, so the folder is not changed by this
  // sweep while it is being listed.
  std::vector<std::filesystem::path> marked, others;
  try {
    struct stat info {};
    // Without a folder there is nothing to sweep, so this ends without a log line and before
    // openPrivateFolder is called.
    if (::lstat(_folder.c_str(), &info) != 0) co_return;
    // Never delete in a folder that is not privately ours: its files may be anyone's.
    if (auto status = openPrivateFolder(_folder); !status) {
      logLine(kArea, "sweep skipped (" + _folder.string() + "): " + status.message());
      co_return;
    }
    const int64_t cutoff = _clock.wallMs() - kStaleMs;
    for (const auto& item : std::filesystem::directory_iterator(_folder)) {
      const auto path = item.path();
      struct stat file {};
      // lstat does not follow symbolic links, so links are skipped along with subfolders.
      if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
      const std::string name = path.filename().string();
      if (name.ends_with(kMarker)) {
        // The clip itself may be gone already; remove then takes ENOENT as success and just clears
        // the marker.
        marked.push_back(_folder / name.substr(0, name.size() - kMarker.size()));
      } else if (int64_t{file.st_mtim.tv_sec} * 1000 + file.st_mtim.tv_nsec / 1'000'000 < cutoff) {
        others.push_back(path);
      }
    }
  } catch (const std::exception& e) {
    logError(kArea, e);
    co_return;
  }
  for (const auto& path : marked) co_await remove(path);
  for (const auto& path : others) {
    // A clip that is both marked and over a day old is in both lists; skipping it here avoids a
    // second round of attempts right after the first.
    if (std::find(marked.begin(), marked.end(), path) == marked.end()) co_await remove(path);
  }
}

}  // namespace plimo::voice
