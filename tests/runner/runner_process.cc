/*
 * Starts the built program with its own arguments, environment and error file, and lets a test
 * poll for text in that file or for the exit. waitForExit() collects the process and keeps its
 * status, which the destructor relies on before it signals anything. The destructor then asks the
 * bus whether the process still holds the application's name. Windows are found by running xdotool
 * and reading the ids it prints, one to a line.
 */
#include "tests/runner/runner_process.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "tests/support/bus_connection.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace plimo::testing {

namespace {

// Also the name the application owns on the session bus.
constexpr const char* kApplicationId = "com.brastell.plimochat";

// Polls `done` every 10 ms for at most `limit`.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The clock counts microseconds: a limit of 5000 ms becomes 5,000,000.
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  // The condition is tested before the deadline, so even a limit of zero checks it once.
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    g_usleep(10 * 1000);
  }
  return true;
}

// A call to the bus itself; null when it fails (a name without owner, a connection gone).
GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* args, const char* replyType) {
  // Takes over the floating `args`; a reply that is not null belongs to the caller, who must unref
  // it.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

// Whether process `pid` still holds `name` on `bus`.
bool holds(GDBusConnection* bus, const char* name, pid_t pid) {
  // Takes two questions: the name gives the owner's unique connection name, and that gives its
  // process. A failure of either, or another process as owner, counts as not held.
  GVariant* owner = askBus(bus, "GetNameOwner", g_variant_new("(s)", name), "(s)");
  if (owner == nullptr) return false;
  const char* unique = nullptr;
  // "&s" lends a pointer into `owner`, so `owner` may be released only after the next call has
  // used it.
  g_variant_get(owner, "(&s)", &unique);
  GVariant* process = askBus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", unique), "(u)");
  g_variant_unref(owner);
  if (process == nullptr) return false;
  guint32 ownerPid = 0;
  g_variant_get(process, "(u)", &ownerPid);
  g_variant_unref(process);
  return static_cast<pid_t>(ownerPid) == pid;
}

// The lines xdotool prints for `arguments`; a search that a window going away meanwhile broke
// prints none.
std::vector<std::string> xdotool(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"xdotool"};
  // Only pointers are stored; the strings stay with the caller for the length of the run.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr,
               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr, &status,
               nullptr);
  std::vector<std::string> lines;
  // If xdotool could not be started, `out` is still null and the result is empty, just as for a
  // search without a match.
  std::istringstream text(out != nullptr ? out : "");
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  g_free(out);
  return lines;
}

}  // namespace

RunnerProcess::RunnerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& stderrFile)
    : _stderrFile(stderrFile),
      _showsWindow(std::find(arguments.begin(), arguments.end(), "--hidden") == arguments.end()) {
  // Only a bus named in `environment` is remembered; with an inherited one the destructor does not
  // wait for the name.
  if (auto bus = environment.find("DBUS_SESSION_BUS_ADDRESS"); bus != environment.end()) _bus = bus->second;
  std::string program = std::string(PLIMO_BUILD_DIR) + "/plimochat";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argp;
  // The pointers lead into the strings of `argv`, which must not change from here until the spawn;
  // the same holds for envStrings below.
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Split at the first '=', so "A=b=c" gives the name A and the value b=c.
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Comes after the inherited variables, so that the given ones win.
  for (const auto& [key, value] : environment) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncated at the start, so text of an earlier run in the same file cannot satisfy
  // waitForOutput().
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, _stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns the error number itself, so the result is compared with zero.
  int error = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
}

RunnerProcess::~RunnerProcess() {
  if (_pid <= 0) return;
  if (!_status) {
    if (_showsWindow) {
      // The exit check ends the wait early for a run that quits without a window, and it also sets
      // _status.
      pollUntil([this] { return !windowsOf(_pid).empty() || waitForExit(std::chrono::milliseconds(0)); },
                std::chrono::seconds(20));
    }
    // Asked again because the wait above may have collected the process; its number could then
    // belong to another one.
    if (!_status) kill(_pid, SIGTERM);
    if (!waitForExit(std::chrono::milliseconds(5000))) {
      kill(_pid, SIGKILL);
      // May block without a limit, since SIGKILL cannot be caught or ignored.
      waitpid(_pid, nullptr, 0);
    }
  }
  if (_bus.empty()) return;
  try {
    async::GObjectPtr<GDBusConnection> bus = connectBus(_bus);
    // Done for runs that ended by themselves as well, because the name may outlast the process in
    // either case.
    pollUntil([&] { return !holds(bus.get(), kApplicationId, _pid); }, std::chrono::seconds(10));
  } catch (const std::runtime_error&) {
    // The bus has gone with its names.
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
  // One last look for text that arrived during the final sleep.
  return output().find(text) != std::string::npos;
}

std::optional<int> RunnerProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A process can be collected only once, so later calls must answer from the stored status.
  if (_status) return _status;
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  // Checks at least once, so a timeout of zero asks for the state of the moment.
  do {
    int status = 0;
    pid_t done = waitpid(_pid, &status, WNOHANG);
    if (done == _pid) {
      // A run ended by a signal is told as shells do: SIGTERM, 15, gives 143.
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return _status;
    }
    g_usleep(5 * 1000);
  } while (g_get_monotonic_time() < deadline);
  return std::nullopt;
}

std::vector<std::string> windowsNamed(const std::string& title, bool onlyVisible) {
  std::vector<std::string> arguments{"search"};
  if (onlyVisible) arguments.push_back("--onlyvisible");
  // xdotool matches names by pattern; the anchors keep a search for "Chat" from finding "Chat 2".
  arguments.insert(arguments.end(), {"--name", "^" + title + "$"});
  return xdotool(arguments);
}

// Empty until the process has a viewable window, which is what the destructor polls for.
std::vector<std::string> windowsOf(pid_t pid) { return xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}); }

std::string activeWindow() {
  std::vector<std::string> lines = xdotool({"getactivewindow"});
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace plimo::testing
