#pragma once

// Files the system owns: written under a temporary name in the same folder and renamed over the
// target, so a reader sees either the old file or the new one, never a torn one.
//
// Failures come back as a FileStatus (never an exception): stores of small device state drop failed
// writes, and callers that do report them have the failing step and errno at hand.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plimo::kit {

// The outcome of one file operation.
struct FileStatus {
  int error = 0;     // errno of the call that failed; 0 on success
  std::string step;  // which call failed: "open", "write", "fsync", "rename", "mkdir"...; "" on success

  bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
  // "rename: Permission denied"; "" on success.
  std::string message() const;

  static FileStatus success() { return {}; }
  static FileStatus failure(std::string step, int error) { return {error, std::move(step)}; }
};

struct AtomicWrite {
  // The file's mode. It is the final mode from the moment the temporary file exists (set with fchmod,
  // so the umask does not weaken or change it).
  mode_t mode = 0600;
  // True: create with `mode` masked by the process umask instead (files that keep default modes).
  bool applyUmask = false;
  // Put before and after the target's name to make the temporary name (suffixes: ".new", ".tmp",
  // pidTempSuffix()...). A "." prefix hides the temporary file from listings of the folder.
  std::string_view tempPrefix;
  std::string_view tempSuffix = ".new";
};

// Writes `bytes` to `path`: creates "<prefix><name><suffix>" beside it with O_CREAT|O_EXCL|O_NOFOLLOW
// (a leftover temporary file of a crashed run is removed once and the create retried), writes
// everything, fsyncs, renames it over `path` and fsyncs the folder. On any failure before the rename
// the temporary file is removed and the target is untouched. A symbolic link at `path` is replaced,
// never followed. The folder must exist.
FileStatus writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                           const AtomicWrite& how = {});
FileStatus writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           std::string_view tempSuffix = ".new");

// Fsyncs the folder that holds `path`, so that a rename or create of `path` survives a power cut. A
// file system that refuses fsync on folders is ignored: the file's data is in place either way.
void syncParentFolder(const std::filesystem::path& path);

// "." + this process's id + ".new": a temporary suffix that two processes never share.
std::string pidTempSuffix();

// Makes `path` a private folder: creates the missing folders (each new one with mode 0700), then opens
// the last component with O_DIRECTORY|O_NOFOLLOW, so a symbolic link planted there is refused (ELOOP or
// ENOTDIR), checks that the folder belongs to this user (else EPERM, step "owner") and sets 0700 with
// fchmod.
FileStatus makePrivateDir(const std::filesystem::path& path);

// Checks that no one but this user and root can change what `path` (an absolute folder path) names:
// every folder on the way down to it, and every folder of the path its links resolve to, belongs to
// root or this user and is writable by no one else, or is a sticky folder such as /tmp (where no one
// else may rename or remove what this user or root own). A link on the way must belong to root or
// this user too. Fails with step "path" (EINVAL) for a relative path, "stat"/"realpath" with errno
// for a path that cannot be read, "owner" (EPERM) or "mode" (EACCES) naming no folder.
FileStatus checkTrustedFolders(const std::filesystem::path& path);

// The whole file, or nullopt when it is missing, unreadable, not a regular file or larger than
// `maxBytes` (EFBIG). `status`, when given, receives the reason.
std::optional<std::string> readFile(const std::filesystem::path& path, size_t maxBytes,
                                    FileStatus* status = nullptr);

}  // namespace plimo::kit
