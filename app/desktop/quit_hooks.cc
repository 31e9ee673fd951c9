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
  // A hook may leave while it is asked; walk a copy.
  const std::vector<Entry> hooks = _hooks;
  for (const Entry& entry : hooks) {
    try {
      std::optional<async::Deferred<void>> pending = entry.hook();
      if (pending) given.emplace_back(*pending, entry.limit);
    } catch (const std::exception& error) {
      g_message("plimochat: quit: hook %s failed: %s", entry.name.c_str(), error.what());
    }
  }
  return async::waitAllBounded(std::move(given), _clock, _waits);
}

}  // namespace plimo::desktop
