/*
 * Loops over write(2) until the whole buffer is taken, advancing by each short count and repeating
 * a call that EINTR interrupted.
 */
#include "app/kit/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace plimo::kit {

int writeAll(int fd, std::string_view bytes) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace plimo::kit
