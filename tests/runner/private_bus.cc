/*
 * Runs a dbus-daemon of its own for a test: writes a configuration into a fresh temporary folder,
 * starts the daemon on it and reads the address it prints. Construction ends only once that
 * address is known, so address() can be used at once. Destruction stops the daemon first and then
 * removes the folder.
 */
#include "tests/runner/private_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace plimo::testing {

PrivateBus::PrivateBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plimo-bus-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so the folder is taken from
  // `pattern` afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _folder = pattern;
  const auto config = _folder / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed before the daemon starts reading
  // it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << _folder.string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";

  std::string configArg = "--config-file=" + config.string();
  // With --nofork the spawned child is the daemon itself, so _pid is the process to stop; the
  // address goes to descriptor 1, the pipe read below.
  const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1", nullptr};
  int out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &_pid,
                                nullptr, &out, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start dbus-daemon: " + message);
  }
  FILE* stream = fdopen(out, "r");
  char line[1024];
  // Blocks until the daemon prints a line; if it quits first, the pipe ends and fgets returns
  // null.
  if (stream == nullptr || fgets(line, sizeof line, stream) == nullptr) {
    if (stream != nullptr) fclose(stream);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  fclose(stream);
  _address = g_strstrip(line);
}

PrivateBus::~PrivateBus() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    // The child was spawned without automatic reaping, so it is collected here, before its folder
    // goes.
    waitpid(_pid, nullptr, 0);
    g_spawn_close_pid(_pid);
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

}  // namespace plimo::testing
