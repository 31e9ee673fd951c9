// What the state gives a message search: the sources to ask (every server the app talks to, or one
// chat), the pages of a find-in-chat from the chat's home server, the test that hides hits deleted or
// cleared here, and the count of the home socket's returns that makes a search retry.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/search_api.h"
#include "app/records/search_page.h"
#include "app/records/search_source.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {

std::vector<SearchSource> AppState::searchSources(std::optional<int64_t> chatId) {
  // Without the home server nothing can be searched: the search shows its offline note.
  if (_session.user && !_health.socketUp) return {};
  if (chatId) return {SearchSource{.chat = chatId}};
  std::vector<SearchSource> sources{SearchSource{.origin = _api->origin.toString(), .api = _api.get()}};
  for (const std::string& origin : _search.watchOrder) {
    sources.push_back(SearchSource{.origin = origin, .api = &_apiOf(origin)});
  }
  return sources;
}

async::Task<SearchPage> AppState::searchInChat(int64_t chat, std::string query,
                                               std::optional<async::AbortTrigger> abort, bool count,
                                               std::optional<std::string> cursor) {
  std::function<async::Task<SearchPage>(Api&)> page = [chat, query, abort, count, cursor](Api& api) {
    return SearchApi::searchMessages(api, query, abort, chat, count, cursor);
  };
  std::pair<SearchPage, std::string> answered = co_await routedAt<SearchPage>(chat, std::move(page));
  co_return std::move(answered.first);
}

bool AppState::_searchGone(int64_t chat, int64_t messageId) const {
  // The chat's clearing mark joins here with the clearing of histories.
  return _history.deletedIds.contains({chat, messageId});
}

void AppState::_searchReconnected() { _reconnected.emit(++_search.reconnects); }

void AppState::_forgetSearch() {
  // The return count keeps growing: a search of the next session never mistakes an old value.
  _search.watchOrder.clear();
  _search.offHosts.clear();
}

}  // namespace plimo
