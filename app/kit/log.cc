#include "app/kit/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace plimo {

void logLine(std::string_view area, std::string_view text) {
  std::string line;
  line.reserve(area.size() + text.size() + 14);
  line.append("plimochat: ").append(area).append(": ").append(text).push_back('\n');
  // One write keeps the line whole between threads; a short write (a pipe that is nearly full) is
  // finished off rather than lost.
  const char* at = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void logError(std::string_view area, const std::exception& e) { logLine(area, e.what()); }

}  // namespace plimo
