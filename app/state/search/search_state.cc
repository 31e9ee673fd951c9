/*
 * Builds the inputs a message search works from and hands them to a run as callbacks and pointers.
 * The callbacks pick the servers or the chat to ask when the run calls them, not when it is made.
 * A page for one chat goes through the chat routing, while a page for a whole server goes straight
 * to that server's client. Reconnect signal, deletion signal and switched-off hosts are shared by
 * pointer, so a run must be dropped before this object.
 */
#include "app/state/search/search_state.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/api/search_api.h"
#include "app/records/search_page.h"
#include "app/records/search_source.h"
#include "app/state/search/search_run.h"

namespace plimo {

SearchState::SearchState(ChatRouting& routing, async::Clock& clock, SearchLinks& links)
    : _routing(routing), _clock(clock), _links(links) {}

SearchState::~SearchState() = default;

std::vector<SearchSource> SearchState::searchSources(std::optional<int64_t> chatId) {
  // Without the home server nothing can be searched: the search shows its offline note.
  if (_links.homeDown()) return {};
  // Only `chat` is set here; searchRun tells the two kinds of source apart by that field and finds
  // the server through the routing.
  if (chatId) return {SearchSource{.chat = chatId}};
  Api& home = _links.homeApi();
  std::vector<SearchSource> sources{SearchSource{.origin = home.origin.toString(), .api = &home}};
  for (const std::string& origin : _watchOrder) {
    sources.push_back(SearchSource{.origin = origin, .api = &_links.apiOf(origin)});
  }
  return sources;
}

async::Task<SearchPage> SearchState::searchInChat(int64_t chat, std::string query,
                                                  std::optional<async::AbortTrigger> abort, bool count,
                                                  std::optional<std::string> cursor) {
  // The arguments are captured by value and passed on as copies, not moved out, so they stay valid
  // while the routed request is suspended and a further call would send the same ones.
  std::function<async::Task<SearchPage>(Api&)> page = [chat, query, abort, count, cursor](Api& api) {
    return SearchApi::searchMessages(api, query, abort, chat, count, cursor);
  };
  std::pair<SearchPage, std::string> answered = co_await _routing.routedValue<SearchPage>(chat, std::move(page));
  co_return std::move(answered.first);
}

bool SearchState::_searchGone(int64_t chat, int64_t messageId) const {
  // The chat's clearing mark joins here with the clearing of histories.
  return _links.isDeleted(chat, messageId);
}

std::unique_ptr<SearchRun> SearchState::searchRun(std::optional<int64_t> chatId) {
  SearchRun::Deps deps;
  // `chatId` is copied because this callback runs after searchRun has returned.
  deps.sources = [this, chatId] {
    std::vector<SearchRun::Source> sources;
    for (const SearchSource& source : searchSources(chatId)) {
      if (source.chat) {
        // The page callback outlives this loop and the temporary list it walks, so it keeps the
        // chat id itself and not a reference to `source`.
        const int64_t chat = *source.chat;
        sources.push_back(SearchRun::Source{
            .server = _routing.apiFor(chat).origin.toString(),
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
  deps.deletions = &_links.deletionsSeen();
  // The test asks for the deletion state at each call, so a hit deleted after its page arrived is
  // recognised too.
  deps.gone = [this](int64_t chat, int64_t messageId) { return _searchGone(chat, messageId); };
  deps.offServers = &_offHosts;
  return std::make_unique<SearchRun>(_clock, std::move(deps));
}

// Nothing here filters duplicates: an origin handed in twice would be searched as two sources.
void SearchState::watched(const std::string& origin) { _watchOrder.push_back(origin); }

// The count is raised before the signal goes out, so a handler that reads reconnects() sees the
// value it was given; the first return sends 1.
void SearchState::reconnected() { _reconnected.emit(++_reconnects); }

void SearchState::forget() {
  // The return count keeps growing: a search of the next session never mistakes an old value.
  _watchOrder.clear();
  _offHosts.clear();
}

}  // namespace plimo
