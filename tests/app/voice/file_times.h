#pragma once

// Ages and modes of real files in the voice tests.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace plimo::voice::testing {

// Sets the last modification of `path` (not following a link) to `ageMs` before `nowMs`; false on
// failure.
inline bool setAge(const std::filesystem::path& path, int64_t nowMs, int64_t ageMs) {
  const int64_t when = nowMs - ageMs;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (when % 1000) * 1'000'000;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The permission bits of `path` itself (a link's own), or -1 when it does not exist.
inline int modeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

}  // namespace plimo::voice::testing
