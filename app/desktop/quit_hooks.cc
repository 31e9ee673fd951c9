#include "app/desktop/quit_hooks.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/async/wait_bounded.h"

namespace plimo::desktop {

uint64_t QuitHooks::join(std::string name, Hook hook, async::Millis limit) {
  const uint64_t id = _nextId++;
  _hooks.push_back({.id = id, .name = std::move(name), .hook = std::move(hook), .limit = limit});
  return id;
}

void QuitHooks::leave(uint64_t id) {
  std::erase_if(_hooks, [id](const Entry& entry) { return entry.id == id; });
}

std::optional<async::Deferred<void>> QuitHooks::run() {
  std::vector<std::pair<async::Deferred<void>, async::Millis>> given;
  // A hook may leave while another is asked, and its owner may be gone with it: walk the ids of the
  // hooks there were, and ask each only while it is still joined. A hook that joins meanwhile waits
  // for the next quit.
  std::vector<uint64_t> ids;
  ids.reserve(_hooks.size());
  for (const Entry& entry : _hooks) ids.push_back(entry.id);
  for (const uint64_t id : ids) {
    const auto found = std::find_if(_hooks.begin(), _hooks.end(), [id](const Entry& entry) { return entry.id == id; });
    if (found == _hooks.end()) continue;
    // Copied: the hook itself may leave while it runs.
    const Hook hook = found->hook;
    const std::string name = found->name;
    const async::Millis limit = found->limit;
    try {
      std::optional<async::Deferred<void>> pending = hook();
      if (pending) given.emplace_back(*pending, limit);
    } catch (const std::exception& error) {
      g_message("plimochat: quit: hook %s failed: %s", name.c_str(), error.what());
    }
  }
  return async::waitAllBounded(std::move(given), _clock, _waits);
}

}  // namespace plimo::desktop
