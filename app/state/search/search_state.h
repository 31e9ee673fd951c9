#pragma once

// What the state gives a message search: the sources to ask (every server the app talks to, or one
// chat), the pages of a find-in-chat from the chat's home server, the test that hides hits deleted or
// cleared here, the count of the home socket's returns that makes a search retry, and the search
// runs made on all of these.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/delete_outcome.h"
#include "app/state/chat_routing.h"

namespace plimo {

class Api;
class SearchRun;
struct SearchPage;
struct SearchSource;

// What a search reaches of the rest of the state; the state that owns the search implements it.
class SearchLinks {
 public:
  // Signed in while the home socket is down: nothing can be searched.
  virtual bool homeDown() const = 0;
  // The home server's client, and the client of a further origin.
  virtual Api& homeApi() = 0;
  virtual Api& apiOf(const std::string& origin) = 0;
  // The message is known as deleted here, or its history as cleared up to it.
  virtual bool isDeleted(int64_t chat, int64_t messageId) const = 0;
  // Told the messages deleted while the state runs.
  virtual sigc::signal<void(const DeletedMessages&)>& deletionsSeen() = 0;

 protected:
  ~SearchLinks() = default;
};

class SearchState {
 public:
  // `routing`, `clock` and `links` must outlive the service.
  SearchState(ChatRouting& routing, async::Clock& clock, SearchLinks& links);
  ~SearchState();
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // ---- Search entry points ----
  // No sources after entering while the home socket is down; with a chat, that chat alone; else the
  // home server, then each watched origin in the order it was first watched.
  std::vector<SearchSource> searchSources(std::optional<int64_t> chatId = std::nullopt);
  // One page of hits inside the chat, from its home server; failures reach the caller.
  async::Task<SearchPage> searchInChat(int64_t chat, std::string query, std::optional<async::AbortTrigger> abort,
                                       bool count, std::optional<std::string> cursor);
  // A hit deleted on this device, or at or below the chat's clearing, is hidden.
  bool _searchGone(int64_t chat, int64_t messageId) const;
  // A running search adds the hosts whose search is off, so that it says so once a session.
  std::set<std::string>& searchOffHosts() { return _offHosts; }
  int64_t reconnects() const { return _reconnects; }
  sigc::signal<void(int64_t)>& reconnectsChanged() { return _reconnected; }

  // ---- Search run ----
  // A run over every server the app talks to, or over one chat (counting its matches). It follows
  // the home connection's returns and the deletions seen here; the caller owns it and must drop it
  // before the state goes away.
  std::unique_ptr<SearchRun> searchRun(std::optional<int64_t> chatId = std::nullopt);

  // ---- What the rest of the state hands in ----
  // A further origin watched for the first time: it is searched after those watched before it.
  void watched(const std::string& origin);
  // The home socket came back.
  void reconnected();
  // The sign-out's part: the watch order and the switched-off hosts forgotten.
  void forget();

 private:
  ChatRouting& _routing;
  async::Clock& _clock;
  SearchLinks& _links;
  // The further origins, in the order they were first watched; each is searched as its own source.
  std::vector<std::string> _watchOrder;
  // Hosts whose message search turned out switched off or unsupported in this session.
  std::set<std::string> _offHosts;
  // Raised each time the home socket comes back; a running search retries its failed sources.
  int64_t _reconnects = 0;
  sigc::signal<void(int64_t)> _reconnected;
};

}  // namespace plimo
