#include "app/voice/private_voice_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/kit/fd_io.h"

namespace plimo::voice {

kit::FileStatus openPrivateFolder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return kit::FileStatus::failure("open", ELOOP);
    if (!S_ISDIR(info.st_mode)) return kit::FileStatus::failure("open", ENOTDIR);
    if (info.st_uid != ::geteuid()) return kit::FileStatus::failure("owner", EPERM);
    if ((info.st_mode & 0022) != 0) return kit::FileStatus::failure("mode", EPERM);
  } else if (errno != ENOENT) {
    return kit::FileStatus::failure("stat", errno);
  }
  // Creates what is missing and checks again through a descriptor, so a link swapped in after the
  // look above is still refused.
  return kit::makePrivateDir(path);
}

kit::FileStatus createPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kit::FileStatus::failure("open", errno);
  kit::FileStatus status;
  // fchmod: the umask must not change the mode either way.
  if (::fchmod(fd, 0600) != 0) status = kit::FileStatus::failure("chmod", errno);
  if (status) {
    if (const int error = kit::writeAll(fd, bytes)) status = kit::FileStatus::failure("write", error);
  }
  if (status && ::fsync(fd) != 0) status = kit::FileStatus::failure("fsync", errno);
  ::close(fd);
  if (!status) ::unlink(path.c_str());
  return status;
}

bool isPlainFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace plimo::voice
