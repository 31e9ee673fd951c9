#pragma once

// Admitting picked, pasted or dropped files into the composer's tray under the per-send limits.
// The rule only sorts the files: the caller appends nothing itself, shows the note or warning, and
// disposes every released file (the tray owns only what it took).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo {
class IncomingFile;
}

namespace plimo::composer {

using FilePtr = std::shared_ptr<IncomingFile>;

inline constexpr std::size_t kMaxTrayFiles = 10;
inline constexpr int64_t kDefaultLargestFile = 52428800;  // 50 MiB
inline constexpr int64_t kMaxTrayBytes = 99614720;        // 95 MiB, only without a stored-upload service

// The account's facts that decide what fits (FileOutbox::groupFilesOn, largestFile, hasFileStore);
// without an account they stay at these defaults.
struct FileLimits {
  bool isGroup = false;
  bool groupFilesOn = false;
  int64_t largestFile = kDefaultLargestFile;
  bool hasFileStore = false;
};

struct FileAdmission {
  std::vector<FilePtr> taken;     // to append to the tray, in order
  std::vector<FilePtr> released;  // to dispose: refused, skipped or left over
  // The toast for the last limit hit ("" when every file fitted).
  std::string note;
  // The warning when the group refuses files altogether ("" otherwise).
  std::string warning;
};

FileAdmission admitFiles(const std::vector<FilePtr>& pending, std::vector<FilePtr> incoming,
                         const FileLimits& limits);

// The caption above the tray's tiles for `count` pending files (one or more).
std::string trayCaption(std::size_t count);

// Whether a file of a running send gets an upload progress row: only those too large to go in one
// request.
bool showsUploadProgress(int64_t size);

// The progress row's text: the stored upload's fraction as a whole percentage, "0%" before any is
// known.
std::string uploadPercent(std::optional<double> fraction);

}  // namespace plimo::composer
