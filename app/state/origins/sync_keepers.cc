// The sync keepers: one ServerSync per server origin, bound to the state for the session it was made
// in, the clients of further origins they ask, and the session check's retry job "me" on the home
// server's keeper.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/api/chats_api.h"
#include "app/state/origins/origins_state.h"

namespace plimo {

Api& OriginsState::apiOf(const std::string& origin) {
  if (origin.empty()) return _api;
  if (acceptedOrigin(origin) != origin) throw std::invalid_argument("refused origin");
  std::unique_ptr<Api>& node = _nodes[origin];
  if (!node) node = _api.at(origin);
  return *node;
}

ServerSync& OriginsState::syncFor(const std::string& origin) {
  std::unique_ptr<ServerSync>& keeper = _syncs[origin];
  if (keeper) return *keeper;
  const uint64_t g = _life.generation();
  ServerSync::Hooks hooks;
  hooks.fetch = [this, origin](SyncMark mark) { return _fetchDifference(origin, std::move(mark)); };
  hooks.apply = [this, g, origin](const Difference& difference) -> async::Task<void> {
    if (!_life.current(g)) co_return;
    co_await _links.applyDifference(origin, difference);
  };
  hooks.reload = [this, g, origin]() -> async::Task<void> {
    if (!_life.current(g)) co_return;
    async::Task<void> reload = _links.fetchAgainOld(origin);
    co_await std::move(reload);
  };
  hooks.onUnsupported = [this, g, origin] {
    if (!_life.current(g)) return;
    _links.syncUnsupported(origin);
  };
  keeper = std::make_unique<ServerSync>(_clock, std::move(hooks));
  return *keeper;
}

const ServerSync* OriginsState::keeperOf(const std::string& origin) const {
  auto found = _syncs.find(origin);
  return found == _syncs.end() ? nullptr : found->second.get();
}

std::map<std::string, std::optional<SyncMark>> OriginsState::marks() const {
  std::map<std::string, std::optional<SyncMark>> marks;
  for (const auto& [origin, keeper] : _syncs) marks[origin] = keeper->mark();
  return marks;
}

async::Task<Difference> OriginsState::_fetchDifference(std::string origin, SyncMark mark) {
  // Chats edited here from now on are newer than the answer.
  _links.differenceAsked(origin);
  co_return co_await _links.syncRequest(ChatsApi::difference(apiOf(origin), std::move(mark)));
}

void OriginsState::forgetSyncs() {
  for (auto& [origin, keeper] : _syncs) {
    keeper->dispose();
    _retiredSyncs.push_back(std::move(keeper));
  }
  _syncs.clear();
}

void OriginsState::forgetNodes() {
  for (auto& [origin, node] : _nodes) {
    node->abortRequests();
    _retiredNodes.push_back(std::move(node));
  }
  _nodes.clear();
}

void OriginsState::abortRequests() {
  for (auto& [origin, node] : _nodes) node->abortRequests();
}

void OriginsState::dispose() {
  for (auto& [origin, keeper] : _syncs) keeper->dispose();
  abortRequests();
}

void OriginsState::owedSessionCheck() {
  const uint64_t g = _life.generation();
  syncFor("").failed("me", [this, g]() -> async::Task<void> {
    // A sign-out since the failure: the check belonged to the session that ended.
    if (!_life.current(g)) {
      if (!_life.disposed()) syncFor("").succeeded("me");
      co_return;
    }
    co_await _links.recheckSession();
  });
}

}  // namespace plimo
