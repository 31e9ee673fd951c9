#include "app/kit/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/kit/fd_io.h"

namespace plimo::kit {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  // Closes now and reports the error of close(), which on some file systems is where a failed write
  // shows up.
  int closeNow() {
    const int fd = _fd;
    _fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int _fd;
};

std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A trailing "/" makes the kernel resolve a symbolic link even with O_NOFOLLOW.
std::string withoutTrailingSlashes(const std::filesystem::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string FileStatus::message() const {
  if (ok()) return {};
  return step + ": " + std::strerror(error);
}

// The rename is what makes the new file visible; syncing the folder makes the rename itself survive a
// power cut.
void syncParentFolder(const std::filesystem::path& path) {
  Fd dir(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

std::string pidTempSuffix() { return "." + std::to_string(::getpid()) + ".new"; }

FileStatus writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           std::string_view tempSuffix) {
  AtomicWrite how;
  how.mode = mode;
  how.tempSuffix = tempSuffix;
  return writeFileAtomic(path, bytes, how);
}

FileStatus writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                           const AtomicWrite& how) {
  if (path.empty() || !path.has_filename()) return FileStatus::failure("open", EINVAL);
  if (how.tempSuffix.empty()) return FileStatus::failure("open", EINVAL);
  std::filesystem::path temp = path;
  temp.replace_filename(std::string(how.tempPrefix) + path.filename().string() + std::string(how.tempSuffix));

  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), flags, how.mode);
  if (fd < 0 && errno == EEXIST) {
    // A temporary file left by a run that died mid-write. unlink() removes a link itself, never
    // what it points to.
    if (::unlink(temp.c_str()) == 0) fd = ::open(temp.c_str(), flags, how.mode);
    else errno = EEXIST;
  }
  if (fd < 0) return FileStatus::failure("open", errno);
  Fd file(fd);

  auto abandon = [&](const char* step, int error) {
    if (file.valid()) file.closeNow();
    ::unlink(temp.c_str());
    return FileStatus::failure(step, error);
  };

  // open() applied the umask, which can only have removed bits; fchmod makes the mode exactly the one
  // asked for before any byte is written.
  if (!how.applyUmask && ::fchmod(file.get(), how.mode) != 0) return abandon("chmod", errno);
  if (int error = writeAll(file.get(), bytes)) return abandon("write", error);
  if (::fsync(file.get()) != 0) return abandon("fsync", errno);
  if (int error = file.closeNow()) return abandon("close", error);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  syncParentFolder(path);
  return FileStatus::success();
}

FileStatus makePrivateDir(const std::filesystem::path& path) {
  const std::string target = withoutTrailingSlashes(path);
  if (target.empty()) return FileStatus::failure("mkdir", EINVAL);

  // Create every missing folder on the way, each new one private from the start.
  std::filesystem::path prefix;
  for (const auto& part : std::filesystem::path(target)) {
    prefix /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return FileStatus::failure("mkdir", errno);
  }

  Fd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return FileStatus::failure("open", errno);
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return FileStatus::failure("stat", errno);
  // A folder that someone else made (for instance planted in a shared /tmp) is not ours to use.
  if (info.st_uid != ::geteuid()) return FileStatus::failure("owner", EPERM);
  if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
    return FileStatus::failure("chmod", errno);
  }
  return FileStatus::success();
}

namespace {

// Every prefix of `path` (absolute, without links when `links` is false) read without following a
// link: a failure for the first one that someone other than this user and root could change.
FileStatus trustedPrefixes(const std::filesystem::path& path, bool links) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    if (part.empty()) continue;
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) return FileStatus::failure("stat", errno);
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return FileStatus::failure("owner", EPERM);
    if (S_ISLNK(info.st_mode)) {
      if (!links) return FileStatus::failure("stat", ELOOP);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return FileStatus::failure("stat", ENOTDIR);
    // A sticky folder lets nobody else rename or remove the entries below, which are checked next.
    if ((info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) return FileStatus::failure("mode", EACCES);
  }
  return FileStatus::success();
}

}  // namespace

FileStatus checkTrustedFolders(const std::filesystem::path& path) {
  if (!path.is_absolute()) return FileStatus::failure("path", EINVAL);
  // The path as written (a link on the way could be replaced by whoever may write its folder) ...
  if (FileStatus written = trustedPrefixes(path.lexically_normal(), true); !written) return written;
  // ... and the folders it leads to.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return FileStatus::failure("realpath", errno);
  const std::filesystem::path resolved(real);
  std::free(real);
  return trustedPrefixes(resolved, false);
}

std::optional<std::string> readFile(const std::filesystem::path& path, size_t maxBytes,
                                    FileStatus* status) {
  auto failed = [&](const char* step, int error) -> std::optional<std::string> {
    if (status) *status = FileStatus::failure(step, error);
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO planted at the path must not hang the caller.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return failed("open", errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed("stat", errno);
  if (!S_ISREG(info.st_mode)) return failed("type", S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  if (static_cast<uintmax_t>(info.st_size) > maxBytes) return failed("size", EFBIG);

  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  while (true) {
    // The file may have grown since fstat; keep reading until the end, within the limit.
    if (have == bytes.size()) {
      if (bytes.size() > maxBytes) return failed("size", EFBIG);
      const size_t cap = maxBytes == SIZE_MAX ? SIZE_MAX : maxBytes + 1;
      bytes.resize(std::min(cap, std::max<size_t>(bytes.size() * 2, 4096)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("read", errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > maxBytes) return failed("size", EFBIG);
  bytes.resize(have);
  if (status) *status = FileStatus::success();
  return bytes;
}

}  // namespace plimo::kit
