// The saved-messages summary: the count, size and newest message of the user's own notebook chat,
// which the home server gives apart from the chat list. The newest load wins, and a load that
// overlapped a local change of the saved chat fetches again.

#include <exception>
#include <memory>
#include <utility>

#include "app/api/chats_api.h"
#include "app/state/app_state.h"

namespace plimo {

async::Task<void> AppState::loadSaved() {
  if (!_session.user) co_return;
  const int64_t ask = ++_saved.asks;
  const int64_t revision = _saved.revision;
  const uint64_t g = _session.generation;
  SavedInfo answer;
  try {
    answer = co_await ChatsApi::savedInfo(*_api);
  } catch (const std::exception&) {
    // The previous summary stays; the next reconnection or local change loads it again.
    co_return;
  }
  if (!_current(g) || _saved.asks != ask || !_session.user) co_return;
  if (_saved.revision != revision) {
    // Counted before a local change this device made meanwhile: fetched again, within this load so
    // that _loadSavedSoon still sees one load running.
    co_await loadSaved();
    co_return;
  }
  const int64_t own = _session.user->id;
  _chats.savedInfo = answer;
  if (_cache.storeLive) {
    ChatSummary row{.info = *savedChat(), .lastMessage = answer.lastMessage};
    _recorder->chatRow(own, storeSortDate(row), row.toJson(), std::string());
  }
  if (answer.lastMessage && !answer.lastMessage->pending && answer.lastMessage->id > _saved.newestId) {
    _saved.newestId = answer.lastMessage->id;
  }
  notifyListeners();
}

void AppState::_loadSavedSoon() {
  if (_saved.load) {
    ++_saved.revision;
    return;
  }
  auto load = std::make_shared<int>();
  _saved.load = load;
  auto run = [](AppState* self, std::shared_ptr<int> load) -> async::Task<void> {
    co_await self->loadSaved();
    if (self->_saved.load == load) self->_saved.load.reset();
  };
  _tasks.add(run(this, std::move(load)));
}

}  // namespace plimo
