// The search run as the state makes it: its sources from searchSources, the deletions and the home
// connection's returns of this state, and the session's set of servers whose search is off.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/search_api.h"
#include "app/records/search_source.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/search_run.h"

namespace plimo {

std::unique_ptr<SearchRun> AppState::searchRun(std::optional<int64_t> chatId) {
  SearchRun::Deps deps;
  deps.sources = [this, chatId] {
    std::vector<SearchRun::Source> sources;
    for (const SearchSource& source : searchSources(chatId)) {
      if (source.chat) {
        const int64_t chat = *source.chat;
        sources.push_back(SearchRun::Source{
            .server = apiFor(chat).origin.toString(),
            .page = [this, chat](std::string query, async::AbortTrigger abort, bool count,
                                 std::optional<std::string> cursor) {
              return searchInChat(chat, std::move(query), std::move(abort), count, std::move(cursor));
            }});
      } else {
        Api* api = source.api;
        // A search over a whole server never asks for a count.
        sources.push_back(SearchRun::Source{
            .server = source.origin,
            .page = [api](std::string query, async::AbortTrigger abort, bool,
                          std::optional<std::string> cursor) {
              return SearchApi::searchMessages(*api, std::move(query), std::move(abort), std::nullopt, false,
                                               std::move(cursor));
            }});
      }
    }
    return sources;
  };
  deps.inChat = chatId.has_value();
  deps.reconnects = &_reconnected;
  deps.deletions = &_deletionsSeen;
  deps.gone = [this](int64_t chat, int64_t messageId) { return _searchGone(chat, messageId); };
  deps.offServers = &_search.offHosts;
  return std::make_unique<SearchRun>(_environment.clock(), std::move(deps));
}

}  // namespace plimo
