#include "app/kit/log.h"

#include <unistd.h>

#include <string>

#include "app/kit/fd_io.h"

namespace plimo {

void logLine(std::string_view area, std::string_view text) {
  std::string line;
  line.reserve(area.size() + text.size() + 14);
  line.append("plimochat: ").append(area).append(": ").append(text).push_back('\n');
  // One write keeps the line whole between threads; a short write is finished off rather than lost.
  kit::writeAll(STDERR_FILENO, line);
}

void logError(std::string_view area, const std::exception& e) { logLine(area, e.what()); }

}  // namespace plimo
