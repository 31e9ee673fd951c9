/*
 * Runs a pulseaudio child process in a temporary folder and steers it by running pactl for each
 * request. The constructor writes the startup script, forks the server, points PULSE_SERVER at its
 * socket and retries "pactl info" until it answers; only then are the sinks loaded. Loaded modules
 * are kept as pairs of name and index, which moduleOf() searches. Players are further children;
 * the destructor kills and reaps them before the server, then restores the environment and removes
 * the folder.
 */
#include "tests/support/pulse_server.h"

#include <glib.h>
#include <map>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace plimo::testing {

PulseServer::PulseServer(std::vector<std::pair<std::string, std::string>> sinks) {
  char pattern[] = "/tmp/plimo-pulse-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("pulse: no temporary folder");
  _folder = pattern;
  _address = "unix:" + _folder + "/native";
  {
    // The enclosing block closes the stream, so the script is written out before the server reads
    // it.
    std::ofstream pa(_folder + "/server.pa");
    pa << "load-module module-native-protocol-unix socket=" << _folder << "/native auth-anonymous=1\n";
  }
  const std::string paFile = _folder + "/server.pa";
  const std::string runtime = _folder;
  const pid_t parent = getpid();
  _pid = fork();
  if (_pid == 0) {
    // The server goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl() took effect sends no signal any more; the changed parent
    // id shows that case.
    if (getppid() != parent) _exit(1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", runtime.c_str(), 1);
    const std::string log = runtime + "/server.log";
    FILE* out = freopen(log.c_str(), "w", stderr);
    (void)out;
    execlp("pulseaudio", "pulseaudio", "-n", "-F", paFile.c_str(), "--daemonize=no", "--exit-idle-time=-1",
           "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit() skips the exit handlers and the stdio buffers copied
    // from the test process.
    _exit(127);
  }
  if (const char* old = getenv("PULSE_SERVER")) {
    _hadServer = true;
    _savedServer = old;
  }
  setenv("PULSE_SERVER", _address.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    try {
      // pactl() throws while the server does not answer yet; each failure leads to another try
      // after 20 ms, until 10 s have passed.
      pactl({"info"});
      break;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulse: server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (const auto& [name, description] : sinks) loadSink(name, description);
}

PulseServer::~PulseServer() {
  for (int pid : _players) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (_pid > 0) {
    // SIGKILL also ends a server that pause() has stopped, so no resume() is needed first.
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
  if (_hadServer) {
    setenv("PULSE_SERVER", _savedServer.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  std::error_code ec;
  std::filesystem::remove_all(_folder, ec);
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<char*> argv;
  std::vector<std::string> all = {"pactl", "--server=" + _address};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, so it must be complete before this loop and
  // outlive the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                &status, &error);
  std::string text = out ? out : "";
  std::string message = err ? err : "";
  g_free(out);
  g_free(err);
  if (!ran) {
    message = error ? error->message : "spawn failed";
    g_clear_error(&error);
    throw std::runtime_error("pactl: " + message);
  }
  if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("pactl failed: " + message);
  return text;
}

int PulseServer::loadSink(const std::string& name, const std::string& description) {
  std::string out = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                           "sink_properties=device.description=" + description, "norewinds=1"});
  // pactl prints the new module's index and a newline; stoi() stops at the newline, so "23\n"
  // gives 23.
  const int index = std::stoi(out);
  _modules.emplace_back(name, index);
  return index;
}

void PulseServer::unloadModule(int index) {
  pactl({"unload-module", std::to_string(index)});
  // A failed unload throws before this line, so the module then stays in the list.
  std::erase_if(_modules, [&](const auto& m) { return m.second == index; });
}

int PulseServer::moduleOf(const std::string& sink) const {
  for (const auto& [name, index] : _modules) {
    if (name == sink) return index;
  }
  return -1;
}

std::vector<std::string> PulseServer::sinksWithStreams() const {
  std::map<int64_t, std::string> names;
  for (const auto& sink : nlohmann::json::parse(pactl({"--format=json", "list", "sinks"}))) {
    names[sink["index"].get<int64_t>()] = sink["name"].get<std::string>();
  }
  std::vector<std::string> out;
  for (const auto& input : nlohmann::json::parse(pactl({"--format=json", "list", "sink-inputs"}))) {
    // One entry for each stream: two streams on sink 1, named "alpha", give "alpha" twice. An
    // index that the sink list did not hold gives an empty name.
    out.push_back(names[input["sink"].get<int64_t>()]);
  }
  return out;
}

void PulseServer::pause() { kill(_pid, SIGSTOP); }

void PulseServer::resume() { kill(_pid, SIGCONT); }

// With the label "Desk Mic" and the properties "device.bus=usb", the last argument becomes
// source_properties='device.description="Desk Mic" device.bus=usb'.
int PulseServer::loadMicrophone(const std::string& name, const std::string& description, const std::string& properties) {
  // The feed comes first, because its monitor is the master of the source. Its own index is not
  // returned; moduleOf(name + "_feed") finds it.
  loadSink(name + "_feed", name + "_feed");
  // Quoted twice: once for the module's arguments, once for the property list (spaces in the label).
  std::string out = pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + name + "_feed.monitor",
                           "source_properties='device.description=\"" + description + "\"" + (properties.empty() ? "" : " " + properties) + "'"});
  const int index = std::stoi(out);
  _modules.emplace_back(name, index);
  return index;
}

void PulseServer::playIntoMicrophone(const std::string& name, const std::string& soundFile) {
  const std::string device = "--device=" + name + "_feed";
  const pid_t parent = getpid();
  const int pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    execlp("paplay", "paplay", "--latency-msec=20", device.c_str(), soundFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("pulse: paplay did not start");
  // Noted before the wait below, so the destructor reaps the player even when this method throws.
  // A player whose sound has ended stays unreaped until then, which keeps its pid from passing to
  // another process.
  _players.push_back(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string feed = name + "_feed";
  for (;;) {
    const auto playing = sinksWithStreams();
    if (std::find(playing.begin(), playing.end(), feed) != playing.end()) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulse: nothing plays into " + feed);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace plimo::testing
