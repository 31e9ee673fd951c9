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
//
// A run still going when this goes is ended, but not while the window manager is taking its window
// in, and the next run on its bus may only start once the bus has let go of the run. A start without
// "--hidden" maps its window at the first frame; ended while that map request still waits in the
// window manager, the window is gone when the window manager takes it in, and openbox keeps the dead
// window for good: every later run's window gets the same X id, is taken for that one and never
// shows. So a run that shows its window is ended once the window shows. And the bus frees the
// application's name a moment after the process has gone: a run started before then finds the name
// taken, hands its start to the ended one and quits. So this waits until the name is free.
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
  bool _showsWindow = true;
  std::string _bus;  // DBUS_SESSION_BUS_ADDRESS of the run, "" when it has none of its own
};

// Top-level windows named exactly `title` (all, or only those that are viewable), by xdotool.
std::vector<std::string> windowsNamed(const std::string& title, bool onlyVisible);

// Viewable top-level windows of process `pid` (by _NET_WM_PID), by xdotool.
std::vector<std::string> windowsOf(pid_t pid);

// The window that has the focus, "" when none has, by xdotool.
std::string activeWindow();

}  // namespace plimo::testing
