// Server origins and live sockets: the home socket opened at entry, its connection and suspect
// reports feeding connection health, the wake-up after the network returns, and the home origin of
// each chat with the moves a server's answer asks for.

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/ticket_box.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/kit/url.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/events/live_events.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/search/search_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

namespace {
constexpr int64_t kNetworkBackDebounceMs = 2000;

// "localhost" or an address literal on this machine: 127.0.0.0/8 or ::1. Only a literal counts, so a
// name that merely starts with "127." is not one.
bool loopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  if (address == nullptr) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}
}  // namespace

void AppState::_startHomeSocket() {
  if (_session.disposed || !_session.user) return;
  _socket.reset();
  const uint64_t g = _session.generation;
  _health->homeSocketStarted();
  _socket = std::make_unique<LiveSocket>(
      _api->socketEndpoint(),
      [this, g](const Json& frame) {
        if (_current(g)) _onHomeFrame(frame);
      },
      [this, g](bool ready) {
        if (_current(g)) _onOriginSocket(ready);
      },
      [this](bool suspect) { _health->socketSuspect("", suspect); });
  _socket->open();
}

void AppState::_onOriginSocket(bool connected) {
  if (connected) _health->openingEnded("");
  const bool cameUp = connected && !_health->homeSocketUp();
  if (cameUp) _searchState->reconnected();
  // The rows carry the group rooms, whose frames the outage may have swallowed.
  const bool listDue = cameUp && _homeOnline() && _callsState->roomsShown();
  if (connected) _outbox->wakeAndRecoverSends("");
  if (connected) _voiceOutbox->wakeVoiceQueue();
  _health->homeSocket(connected);
  _health->update();
  _noteSocketState("", connected, listDue);
  _callsState->socketState(connected);
}

void AppState::_onHomeFrame(const Json& frame) {
  // The dispatcher moves the sync position first and takes the greeting through its "hello" row.
  _liveEvents->onEvent(frame, "");
}

void AppState::_networkCameBack() {
  if (_session.disposed) return;
  _callsState->networkBack();
  if (!_health->takeNetworkBack(kNetworkBackDebounceMs)) return;
  _syncFor("").retryNow();
  _wakeSockets();
}

void AppState::_wakeSockets() {
  if (_socket) _socket->wake();
  for (auto& [origin, socket] : _sockets) socket->wake();
}

void AppState::_closeSockets() {
  _socket.reset();
  _sockets.clear();
  _watched.clear();
  _ticketTimer.stop();
  _health->socketsClosed();
}

std::optional<std::string> AppState::acceptedOrigin(std::string_view text) {
  std::optional<kit::Origin> origin = kit::parseOrigin(text);
  // A further origin carries the account's tickets: plain http would hand them to anyone on the
  // way, so it is only good for a server on this machine.
  const bool loopback = origin && loopbackHost(origin->host);
  if (origin && (origin->isHttps() || loopback)) return origin->toString();
  logLine("origins", "refused origin " + std::string(text));
  return std::nullopt;
}

void AppState::watch(const std::string& origin) {
  if (_session.disposed) return;
  if (origin.empty() || acceptedOrigin(origin) != origin) return;
  if (_watched.insert(origin).second) _searchState->watched(origin);
  if (_sockets.count(origin) != 0 || !_session.user) return;
  Api& node = _apiOf(origin);
  const uint64_t g = _session.generation;
  _health->nodeSocketStarted(origin);
  auto socket = std::make_unique<LiveSocket>(
      node.socketEndpoint(),
      [this, g, origin](const Json& frame) {
        if (!_current(g)) return;
        if (kit::optString(frame, "type") == "hello") {
          if (_session.user) _syncFor(origin).hello(frame);
          return;
        }
        _liveEvents->onEvent(frame, origin);
      },
      [this, g, origin](bool ready) {
        if (_current(g)) _onNodeSocket(origin, ready);
      },
      [this, origin](bool suspect) { _health->socketSuspect(origin, suspect); });
  LiveSocket& opened = *socket;
  _sockets[origin] = std::move(socket);
  opened.open();
  if (!_ticketTimer.running()) {
    _ticketTimer.startPeriodic(kTicketRefresh, [this] { _tasks.add(_refreshTickets()); });
  }
}

void AppState::_onNodeSocket(const std::string& origin, bool connected) {
  if (connected) {
    _health->nodeSocket(origin, true);
    _historyState->_retryFailedHistory(origin);
    if (_syncFor(origin).unsupported()) _tasks.add(_syncFor(origin).catchUp());
    _outbox->wakeAndRecoverSends(origin);
    _voiceOutbox->wakeVoiceQueue();
  } else {
    _health->nodeSocket(origin, false);
  }
  _health->update();
  _noteSocketState(origin, connected);
}

async::Task<void> AppState::_refreshTickets() {
  std::vector<std::shared_ptr<TicketBox>> boxes;
  for (auto& [origin, node] : _nodes) {
    if (node->tickets) boxes.push_back(node->tickets);
  }
  for (std::shared_ptr<TicketBox>& box : boxes) {
    try {
      co_await box->fresh(kTicketSpare);
    } catch (const std::exception&) {
      // The next request of that origin fetches a ticket itself.
    }
  }
}

}  // namespace plimo

namespace plimo {

// ---- Chat homes and routing --------------------------------------------------------------------------

bool AppState::_knownServer(const std::string& origin) const {
  const std::vector<std::string>& list = _servers.servers;
  return !origin.empty() && std::find(list.begin(), list.end(), origin) != list.end();
}

std::string AppState::homeOf(int64_t chat) const {
  if (isSaved(chat)) return "";
  std::string origin;
  if (auto found = _chats.homes.find(chat); found != _chats.homes.end()) {
    origin = found->second;
  } else if (const BotInfo* profile = _chats.bots.find(chat)) {
    // A chat never routed yet lives where its profile says.
    origin = profile->home;
  } else if (const ChatSummary* row = _rowOf(chat)) {
    origin = row->info.home;
  }
  // An origin the home server does not list is never talked to: its tickets would go to a stranger.
  return _knownServer(origin) ? origin : "";
}

void AppState::_setHome(int64_t chat, const std::string& origin) {
  auto found = _chats.homes.find(chat);
  if (found != _chats.homes.end() && found->second == origin) return;
  _chats.homes[chat] = origin;
  _chats.homesChanged = true;
  scheduleCacheWrite();
}

std::optional<std::string> AppState::_movedTo(const ApiException& error) const {
  if (error.status != 421 || error.home.empty()) return std::nullopt;
  // A named origin goes through the same test as every further origin before anything is sent there.
  std::optional<std::string> named = acceptedOrigin(error.home);
  if (!named || !_knownServer(*named)) return std::nullopt;
  return named;
}

bool AppState::_leftFor(const ApiException& error) const {
  if (error.status == 404) return error.code == "bot_not_here";
  if (error.status != 421) return false;
  if (error.home.empty()) return true;
  std::optional<std::string> named = acceptedOrigin(error.home);
  return !named || !_knownServer(*named);
}

}  // namespace plimo
