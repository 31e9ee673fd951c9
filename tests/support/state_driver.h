#pragma once

// The frame of a headless client process for the crash tests: the application's own state on a
// profile folder of its own, on the real clock and an in-memory keyring, printing its steps on
// stdout for the test that starts and kills it. Header only: the drivers link the state, the test
// helpers do not.

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/url.h"
#include "app/state/app_environment.h"
#include "tests/app/state/memory_keyring.h"

namespace plimo::testing {

// One line on stdout at once, so that a test that kills the process reads every line said.
inline void sayLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The "--name value" pairs of the command line; none when a name has no value.
inline std::optional<std::map<std::string, std::string>> driverArgs(int argc, char** argv) {
  if (argc % 2 != 1) return std::nullopt;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

// The environment of a driver: config, data and cache folders under `profile`, the real clock (a
// driver is an entry of its own) and a keyring that forgets the session at every start.
inline std::unique_ptr<AppEnvironment> driverEnvironment(const std::string& origin, const std::string& profile) {
  AppEnvironment::Parts parts;
  parts.origin = kit::parseOrigin(origin).value();
  parts.folders = {profile + "/config", profile + "/data", profile + "/cache"};
  parts.keyring = std::make_shared<MemoryKeyring>();
  return std::make_unique<AppEnvironment>(async::Clock::real(), std::move(parts));
}

// Runs `start` on `loop` until the driver quits it ("start failed <why>" when the start throws), then
// leaves at once: the state's own end may wait for the network, but the run is over and the profile
// is on disk.
[[noreturn]] inline void runDriver(GMainLoop* loop, const std::function<async::Task<void>()>& start) {
  async::TaskGroup main("driver");
  auto guarded = [](const std::function<async::Task<void>()>& start, GMainLoop* loop) -> async::Task<void> {
    try {
      co_await start();
    } catch (const std::exception& e) {
      sayLine(std::string("start failed ") + e.what());
      g_main_loop_quit(loop);
    }
  };
  main.add(guarded(start, loop));
  g_main_loop_run(loop);
  std::fflush(stdout);
  _exit(0);
}

}  // namespace plimo::testing
