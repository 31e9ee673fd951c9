/*
 * Adds a line by reading the old log, appending to it in memory and replacing the whole file.
 */
#include "app/desktop/toast_log.h"

#include <glib.h>

#include <string>
#include <system_error>

#include "app/kit/atomic_file.h"

namespace plimo::desktop {

void ToastLog::write(std::string_view message) {
  // Too big, a link, or unreadable (a folder, a FIFO): the log starts over.
  std::error_code ec;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(_file, ec));
  std::string text = link ? std::string() : kit::readFile(_file, kLimitBytes).value_or("");
  GDateTime* now = g_date_time_new_from_unix_local(_clock.wallMs() / 1000);
  // If the time cannot be converted, the line is still written, only without its stamp.
  if (now != nullptr) {
    gchar* stamp = g_date_time_format_iso8601(now);
    text += stamp != nullptr ? stamp : "";
    g_free(stamp);
    g_date_time_unref(now);
  }
  text += ' ';
  text += message;
  text += '\n';
  kit::AtomicWrite how;
  // The process id in the name gives each running process its own temporary file.
  const std::string suffix = kit::pidTempSuffix();
  how.tempSuffix = suffix;
  (void)kit::writeFileAtomic(_file, text, how);
}

}  // namespace plimo::desktop
