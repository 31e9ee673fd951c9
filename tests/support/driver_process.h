#pragma once

// A headless client process of a crash test: started with its stdout in a file, read back line by
// line, and killed with SIGKILL at the moment the test chooses (at the latest when the object goes).

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plimo::testing {

class DriverProcess {
 public:
  // `args[0]` is the program. A failure to start is a test failure.
  DriverProcess(const std::vector<std::string>& args, const std::filesystem::path& out);
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  std::string output() const;
  // Whether the process printed `line` as a whole line.
  bool said(const std::string& line) const;
  // Whether some line of the output begins with `start`.
  bool saidLineStarting(const std::string& start) const;
  bool running() { return !finished(); }
  bool finished();
  void kill();

 private:
  std::filesystem::path _out;
  GSubprocess* _process = nullptr;
};

// Polls `done` every few milliseconds of real time, up to `limit`: the driver is another process,
// whose progress no virtual clock of the test can move.
bool waitForDriver(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace plimo::testing
