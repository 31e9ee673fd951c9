#include "app/desktop/quit_hooks.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/async/wait_bounded.h"

namespace plimo::desktop {

namespace {

struct Join {
  size_t left = 0;
  async::Deferred<void> all;
};

async::Task<void> waitOne(async::Deferred<void> pending, async::Millis limit, async::Clock& clock,
                          std::shared_ptr<Join> join) {
  co_await async::waitBounded(pending, limit, clock);
  if (--join->left == 0) join->all.resolve();
}

}  // namespace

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
  if (given.empty()) return std::nullopt;
  auto join = std::make_shared<Join>();
  join->left = given.size();
  // Counted in full before any wait starts: a result already settled must not end the join early.
  for (auto& [pending, limit] : given) _waits.add(waitOne(pending, limit, _clock, join));
  return join->all;
}

}  // namespace plimo::desktop
