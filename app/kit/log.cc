#include "app/kit/log.h"

#include <glib.h>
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

bool debugOn() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "plimochat"); }

void debugMoment(std::string_view area, std::string_view text) {
  if (!debugOn()) return;
  const gint64 now = g_get_monotonic_time();
  g_log("plimochat", G_LOG_LEVEL_DEBUG, "%.*s: %.*s at %" G_GINT64_FORMAT " us", static_cast<int>(area.size()),
        area.data(), static_cast<int>(text.size()), text.data(), now);
}

}  // namespace plimo
