#pragma once

// The server origins of the signed-in account: the known servers the home server lists, the clients
// of further origins, one sync keeper per origin, the home live socket and one socket per further
// origin that homes chats, the tickets those origins are talked to with, and the home origin of each
// chat as the server list allows it.
//
// It reaches the rest of the state only through the session's life, the home client, the connection
// health and its links (OriginsLinks), which the state implements.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/live_socket.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/difference.h"
#include "app/state/server_sync.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class ApiException;
class ConnectionHealth;

// What the origins reach of the rest of the state.
class OriginsLinks {
 public:
  // ---- Session ----
  virtual bool signedIn() const = 0;
  virtual bool isSaved(int64_t chat) const = 0;
  // The session check again (the home keeper's retry job "me").
  virtual async::Task<void> recheckSession() = 0;
  // Runs `task` within the sync limit, cancelled at sign-out.
  virtual async::Task<Difference> syncRequest(async::Task<Difference> task) = 0;

  // ---- Known servers ----
  // Keeps the known server list on the device for the next start (its write runs as the state's step).
  virtual void keepServers(const std::vector<std::string>& list) = 0;

  // ---- Chats ----
  // The home the chat map records for the chat (its routed home, else its profile's, else its row's);
  // "" when none.
  virtual std::string recordedHome(int64_t chat) const = 0;
  // `origin`'s keeper found its catch-up unsupported: the device store trusts nothing of that origin
  // beyond what a full list confirms.
  virtual void syncUnsupported(const std::string& origin) = 0;

  // ---- Live frames, the chat list and its difference ----
  virtual void onEvent(const Json& frame, const std::string& from) = 0;
  // An origin's socket changed state ("" is the home socket); `listDue` asks for its list again.
  virtual void socketChanged(const std::string& origin, bool connected, bool listDue) = 0;
  // The change clock is read for a difference `origin`'s keeper is about to ask for.
  virtual void differenceAsked(const std::string& origin) = 0;
  virtual async::Task<void> applyDifference(std::string origin, const Difference& difference) = 0;
  // The full reload of an origin whose catch-up cannot go on.
  virtual async::Task<void> fetchAgainOld(std::string origin) = 0;

  // ---- What the sockets wake ----
  // The home socket came back: the search runs again, and whether the chat list is due (the home
  // came online and group rooms are shown).
  virtual void homeCameBack() = 0;
  virtual bool listDueOnReturn() = 0;
  // `origin`'s server is reachable over its socket: its sends and the voice queue go on.
  virtual void wakeSenders(const std::string& origin) = 0;
  // A further origin's socket came up: its failed history loads are retried.
  virtual void nodeCameUp(const std::string& origin) = 0;
  // A further origin's socket was asked for the first time in this session.
  virtual void watched(const std::string& origin) = 0;
  // The desktop's network came back (before the wake-up's debounce).
  virtual void networkBack() = 0;

 protected:
  ~OriginsLinks() = default;
};

class OriginsState {
 public:
  static constexpr async::Millis kTicketRefresh{180000};
  static constexpr async::Millis kTicketSpare{300000};

  // Everything given must outlive the service.
  OriginsState(StateLife& life, Api& home, async::Clock& clock, ConnectionHealth& health, OriginsLinks& links);
  ~OriginsState();
  OriginsState(const OriginsState&) = delete;
  OriginsState& operator=(const OriginsState&) = delete;

  // ---- Known servers ----
  // The server origins the home server lists, each in its accepted form.
  const std::vector<std::string>& servers() const { return _servers; }
  // Asks the home server for its list: the accepted origins replace the known ones and are kept on
  // the device. Silent on failure.
  async::Task<void> loadServers();
  // Adds the accepted origins of the list the device kept (its JSON text), each once.
  void restoreServers(const std::string& kept);
  // The sign-out's part: no server known until the list is back.
  void forgetServers() { _servers.clear(); }

  // ---- Further origins ----
  // Opens the live socket of a further origin that homes chats (once per origin and session); an
  // origin that is neither https nor http on a loopback address is refused and logged.
  void watch(const std::string& origin);
  // The further origins whose socket was asked for.
  const std::set<std::string>& watching() const { return _watched; }
  // The origin in its canonical form when the state may talk to it: https, or http on a loopback
  // address; none (logged) for anything else.
  static std::optional<std::string> acceptedOrigin(std::string_view text);
  // The client of `origin` ("" is the home server's own).
  Api& apiOf(const std::string& origin);

  // ---- Sync keepers ----
  // The origin's keeper ("" is the home server), made on first use for the current session.
  ServerSync& syncFor(const std::string& origin);
  // The origin's keeper when one was made in this session; null otherwise.
  const ServerSync* keeperOf(const std::string& origin) const;
  // The mark of every keeper of the session, by origin.
  std::map<std::string, std::optional<SyncMark>> marks() const;
  // The session check failed: its retry job "me" runs it again, for this session only.
  void owedSessionCheck();
  // The sign-out's parts: every keeper, then every further client of the session retired (the next
  // session starts from unknown marks and fetches its own tickets).
  void forgetSyncs();
  void forgetNodes();
  // Every further client's requests aborted.
  void abortRequests();
  // The state's end: every keeper disposed and every further client's requests aborted.
  void dispose();

  // ---- Live sockets ----
  // Opens the home socket for the signed-in account, closing an older one.
  void startHomeSocket();
  // The home socket; null while none is open.
  LiveSocket* homeSocket() const { return _socket.get(); }
  // Whether a socket of the further `origin` was opened in this session.
  bool hasSocket(const std::string& origin) const { return _sockets.contains(origin); }
  // Wakes every socket and runs the home keeper's retry jobs, at most once in 2 s.
  void networkCameBack();
  void wakeSockets();
  // The sign-out's part: every socket closed, its grace ended.
  void closeSockets();

  // ---- Chat homes ----
  // The chat's home origin: "" for the home server, which also serves the saved-messages chat and a
  // chat whose recorded origin the server list does not hold.
  std::string homeOf(int64_t chat) const;
  // A known server, in its accepted form, that a 421 answer names as the chat's home; none when
  // the answer is no 421 or names no server the list holds.
  std::optional<std::string> movedTo(const ApiException& error) const;
  // The chat's further server says it left it: a 421 naming no known server, or 404 "bot_not_here".
  bool leftFor(const ApiException& error) const;
  bool knownServer(const std::string& origin) const;

 private:
  async::Task<Difference> _fetchDifference(std::string origin, SyncMark mark);
  void _onOriginSocket(bool connected);
  void _onHomeFrame(const Json& frame);
  void _onNodeSocket(const std::string& origin, bool connected);
  async::Task<void> _refreshTickets();

  StateLife& _life;
  Api& _api;
  async::Clock& _clock;
  ConnectionHealth& _health;
  OriginsLinks& _links;
  std::vector<std::string> _servers;
  // The clients of further origins, by origin; never the home server.
  std::map<std::string, std::unique_ptr<Api>> _nodes;
  // One sync keeper per origin ("" is the home server); their hooks use the clients above.
  std::map<std::string, std::unique_ptr<ServerSync>> _syncs;
  // Keepers and clients of ended sessions: disposed, kept until the state goes, because a sign-out
  // may run inside one of their own steps.
  std::vector<std::unique_ptr<ServerSync>> _retiredSyncs;
  std::vector<std::unique_ptr<Api>> _retiredNodes;
  // The home live socket, and one per further origin (never the home server).
  std::unique_ptr<LiveSocket> _socket;
  std::map<std::string, std::unique_ptr<LiveSocket>> _sockets;
  std::set<std::string> _watched;
  async::Timer _ticketTimer;
};

}  // namespace plimo
