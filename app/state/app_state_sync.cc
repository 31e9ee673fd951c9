// The sync keepers: one ServerSync per server origin, bound to this state for the session it was made
// in, and the session check's retry job "me" on the home server's keeper.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/chats_api.h"
#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/refresh/chat_list_refresh.h"

namespace plimo {

Api& AppState::_apiOf(const std::string& origin) {
  if (origin.empty()) return *_api;
  if (acceptedOrigin(origin) != origin) throw std::invalid_argument("refused origin");
  std::unique_ptr<Api>& node = _nodes[origin];
  if (!node) node = _api->at(origin);
  return *node;
}

ServerSync& AppState::_syncFor(const std::string& origin) {
  std::unique_ptr<ServerSync>& keeper = _syncs[origin];
  if (keeper) return *keeper;
  const uint64_t g = _session.generation;
  ServerSync::Hooks hooks;
  hooks.fetch = [this, origin](SyncMark mark) { return _fetchDifference(origin, std::move(mark)); };
  hooks.apply = [this, g, origin](const Difference& difference) -> async::Task<void> {
    if (!_current(g)) co_return;
    co_await _differences->applyDifference(origin, difference);
  };
  hooks.reload = [this, g, origin]() -> async::Task<void> {
    if (!_current(g)) co_return;
    async::Task<void> reload = _refresher->fetchAgainOld(origin);
    co_await std::move(reload);
  };
  hooks.onUnsupported = [this, g, origin] {
    if (!_current(g)) return;
    // The store must not trust what it holds of this origin beyond what a full list confirms.
    std::vector<int64_t> stored;
    for (const ChatSummary& row : _chats.chats) {
      if (_recorder->storeHome(row.info.id) == origin) stored.push_back(row.info.id);
    }
    _recorder->clampHome(origin, stored);
  };
  keeper = std::make_unique<ServerSync>(_environment.clock(), std::move(hooks));
  return *keeper;
}

async::Task<Difference> AppState::_fetchDifference(std::string origin, SyncMark mark) {
  // Chats edited here from now on are newer than the answer (read by the difference apply).
  _differences->fetching(origin);
  co_return co_await _syncRequest(ChatsApi::difference(_apiOf(origin), std::move(mark)));
}

void AppState::_forgetSyncs() {
  for (auto& [origin, keeper] : _syncs) {
    keeper->dispose();
    _retiredSyncs.push_back(std::move(keeper));
  }
  _syncs.clear();
  _differences->forgetAll();
}

void AppState::_forgetNodes() {
  for (auto& [origin, node] : _nodes) {
    node->abortRequests();
    _retiredNodes.push_back(std::move(node));
  }
  _nodes.clear();
}

void AppState::_owedSessionCheck() {
  const uint64_t g = _session.generation;
  _syncFor("").failed("me", [this, g]() -> async::Task<void> {
    // A sign-out since the failure: the check belonged to the session that ended.
    if (!_current(g)) {
      if (!_session.disposed) _syncFor("").succeeded("me");
      co_return;
    }
    co_await recheckSession();
  });
}

}  // namespace plimo
