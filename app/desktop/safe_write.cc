/*
 * Finds the configuration folder and replaces files in one step. The writer keeps the first error
 * it meets, skips the steps after it except the close, and removes the temporary file before
 * throwing.
 */
#include "app/desktop/safe_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace plimo::desktop {

std::string configBase(const std::map<std::string, std::string>& environment, const std::string& homeWhenUnset) {
  auto config = environment.find("XDG_CONFIG_HOME");
  if (config != environment.end() && !config->second.empty()) return config->second;
  auto home = environment.find("HOME");
  return (home == environment.end() ? homeWhenUnset : home->second) + "/.config";
}

void writeFileReplacing(const std::string& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string temp = path + ".new";
  ::unlink(temp.c_str());
  // O_EXCL makes this fail if something takes the name again after the unlink.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + temp);
  size_t done = 0;
  int error = 0;
  while (!error && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted before anything was written: try again from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the final name does not come to stand for data not yet on disk.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "write " + path);
  }
}

}  // namespace plimo::desktop
