/*
 * Runs the Python fake as a child process for the lifetime of the object: the constructor blocks
 * until the child prints its first line, and the destructor ends it with SIGTERM.
 */
#include "tests/support/fake_secret_service.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace plimo::testing {

FakeSecretService::FakeSecretService(const std::string& address, const std::map<std::string, std::string>& items,
                                     bool locked) {
  const std::string itemsArg = nlohmann::json(items).dump();
  std::vector<const char*> argv = {"/usr/bin/python3", PLIMO_SOURCE_DIR "/tests/support/fake_secret_service.py", address.c_str(), itemsArg.c_str()};
  if (locked) argv.push_back("--locked");
  argv.push_back(nullptr);
  int out = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exited child to the destructor's waitpid, so _pid stays
  // valid until then.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &_pid, nullptr, &out, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start the fake secret service: " + message);
  }
  FILE* stream = fdopen(out, "r");
  char line[64];
  // Any output counts as ready, since the text is not examined. A child that exits silently closes
  // the pipe, and fgets returns null.
  const bool ready = stream != nullptr && fgets(line, sizeof line, stream) != nullptr;
  if (stream != nullptr) fclose(stream);
  if (!ready) throw std::runtime_error("the fake secret service did not start");
}

FakeSecretService::~FakeSecretService() {
  kill(_pid, SIGTERM);
  // There is no time limit here: destruction lasts until the child has really exited.
  waitpid(_pid, nullptr, 0);
  g_spawn_close_pid(_pid);
}

}  // namespace plimo::testing
