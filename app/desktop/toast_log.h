#pragma once

// The toast window's log: plain lines with the local time, in a file of this user's private folder,
// emptied once it has grown past 256 KiB. Every line is written whole to a temporary file that then
// replaces the log, so a link planted at the log's name is replaced, never written through, and two
// toast windows never interleave half lines. Failures are ignored: a log never stops a window.

#include <filesystem>
#include <string_view>

#include "app/async/clock.h"

namespace plimo::desktop {

class ToastLog {
 public:
  static constexpr size_t kLimitBytes = 262144;

  // `file` sits in a private folder of this user; `clock` dates the lines and must outlive the log.
  ToastLog(std::filesystem::path file, async::Clock& clock) : _file(std::move(file)), _clock(clock) {}

  void write(std::string_view message);

 private:
  std::filesystem::path _file;
  async::Clock& _clock;
};

}  // namespace plimo::desktop
