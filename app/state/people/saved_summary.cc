// The saved-messages summary: the count, size and newest message of the user's own notebook chat,
// which the home server gives apart from the chat list. The newest load wins, and a load that
// overlapped a local change of the saved chat fetches again.

#include <exception>
#include <memory>
#include <utility>

#include "app/state/people/people_state.h"

#include "app/api/chats_api.h"

namespace plimo {

async::Task<void> PeopleState::loadSaved() {
  if (!_links.user()) co_return;
  const int64_t ask = ++_savedAsks;
  const int64_t revision = _savedRevision;
  const uint64_t g = _life.generation();
  SavedInfo answer;
  try {
    answer = co_await ChatsApi::savedInfo(_home);
  } catch (const std::exception&) {
    // The previous summary stays; the next reconnection or local change loads it again.
    co_return;
  }
  if (!_life.current(g) || _savedAsks != ask || !_links.user()) co_return;
  if (_savedRevision != revision) {
    // Counted before a local change this device made meanwhile: fetched again, within this load so
    // that loadSavedSoon still sees one load running.
    co_await loadSaved();
    co_return;
  }
  if (answer.lastMessage && !answer.lastMessage->pending && answer.lastMessage->id > _savedNewestId) {
    _savedNewestId = answer.lastMessage->id;
  }
  _links.takeSavedInfo(std::move(answer));
  _life.changed(_changes);
}

void PeopleState::loadSavedSoon() {
  if (_savedLoad) {
    ++_savedRevision;
    return;
  }
  auto load = std::make_shared<int>();
  _savedLoad = load;
  _life.tasks().add(_loadSavedOnce(std::move(load)));
}

async::Task<void> PeopleState::_loadSavedOnce(std::shared_ptr<int> load) {
  co_await loadSaved();
  if (_savedLoad == load) _savedLoad.reset();
}

}  // namespace plimo
