/*
 * Starts a child program with its stdout redirected to a file, and answers questions about it by
 * rereading that whole file on each query. Reading does not depend on the process, so output
 * remains available after it has ended. A failed start leaves a null process, which counts as
 * finished and turns killing into a no-op. A separate helper repeats a condition until it holds or
 * its time runs out.
 */
#include "tests/support/driver_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace plimo::testing {

DriverProcess::DriverProcess(const std::vector<std::string>& args, const std::filesystem::path& out) : _out(out) {
  // With the old file gone, output() cannot return lines of an earlier run.
  std::filesystem::remove(out);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_stdout_file_path(launcher, out.c_str());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  _process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (_process == nullptr) {
    ADD_FAILURE() << "cannot start the driver: " << error->message;
    g_error_free(error);
  }
}

DriverProcess::~DriverProcess() {
  kill();
  if (_process != nullptr) g_object_unref(_process);
}

std::string DriverProcess::output() const {
  std::ifstream in(_out);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The added newline keeps a last line that is still being written from counting.
bool DriverProcess::said(const std::string& line) const { return output().find(line + "\n") != std::string::npos; }

bool DriverProcess::saidLineStarting(const std::string& start) const {
  // The newline in front lets the first line match like the others: "ready 1" becomes "\nready 1",
  // which contains "\nready".
  const std::string all = "\n" + output();
  return all.find("\n" + start) != std::string::npos;
}

bool DriverProcess::finished() {
  if (_process == nullptr) return true;
  // Polls without blocking: the process ended when its wait can complete now.
  GMainContext* context = g_main_context_new();
  // The wait completes in the context that is thread-default when it starts, so a private one
  // keeps this poll from dispatching the test's own sources.
  g_main_context_push_thread_default(context);
  bool done = false;
  g_subprocess_wait_async(
      _process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  for (int i = 0; i < 3; ++i) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return done;
}

void DriverProcess::kill() {
  if (_process == nullptr) return;
  g_subprocess_send_signal(_process, SIGKILL);
  // Once this wait returns, the process has exited and adds nothing more to the file.
  g_subprocess_wait(_process, nullptr, nullptr);
}

bool waitForDriver(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look counts a condition that came true during the final sleep, and gives a zero limit
  // a single check.
  return done();
}

}  // namespace plimo::testing
