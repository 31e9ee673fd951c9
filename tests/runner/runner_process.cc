#include "tests/runner/runner_process.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace plimo::testing {

RunnerProcess::RunnerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& stderrFile)
    : _stderrFile(stderrFile) {
  std::string program = std::string(PLIMO_BUILD_DIR) + "/plimochat";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : environment) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, _stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int error = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
}

RunnerProcess::~RunnerProcess() {
  if (_status || _pid <= 0) return;
  kill(_pid, SIGTERM);
  if (!waitForExit(std::chrono::milliseconds(5000))) {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
}

std::string RunnerProcess::output() const {
  std::ifstream in(_stderrFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool RunnerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  while (g_get_monotonic_time() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    g_usleep(10 * 1000);
  }
  return output().find(text) != std::string::npos;
}

std::optional<int> RunnerProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (_status) return _status;
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  do {
    int status = 0;
    pid_t done = waitpid(_pid, &status, WNOHANG);
    if (done == _pid) {
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return _status;
    }
    g_usleep(5 * 1000);
  } while (g_get_monotonic_time() < deadline);
  return std::nullopt;
}

std::vector<std::string> windowsNamed(const std::string& title, bool onlyVisible) {
  std::string pattern = "^" + title + "$";
  std::vector<const char*> argv{"xdotool", "search"};
  if (onlyVisible) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", pattern.c_str(), nullptr});
  gchar* out = nullptr;
  gint status = 0;
  g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr,
               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr, &status,
               nullptr);
  std::vector<std::string> ids;
  std::istringstream lines(out != nullptr ? out : "");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  g_free(out);
  return ids;
}

}  // namespace plimo::testing
