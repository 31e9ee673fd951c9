#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimo::testing {

// One run of the real runner binary (build/plimochat), with its standard error in a file.
class RunnerProcess {
 public:
  RunnerProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                const std::filesystem::path& stderrFile);
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Waits until standard error holds `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // The exit status once the process has ended within `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  std::string output() const;

 private:
  pid_t _pid = -1;
  std::filesystem::path _stderrFile;
  std::optional<int> _status;
};

// Top-level windows named exactly `title` (all, or only those that are viewable), by xdotool.
std::vector<std::string> windowsNamed(const std::string& title, bool onlyVisible);

}  // namespace plimo::testing
