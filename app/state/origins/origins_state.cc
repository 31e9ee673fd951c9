// Server origins and live sockets: the home socket opened at entry, its connection and suspect
// reports feeding connection health, the wake-up after the network returns, the sockets of further
// origins with their tickets, and the home origin of each chat with the moves a server's answer asks
// for.

#include "app/state/origins/origins_state.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/ticket_box.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/kit/url.h"
#include "app/state/health/connection_health.h"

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

OriginsState::OriginsState(StateLife& life, Api& home, async::Clock& clock, ConnectionHealth& health,
                           OriginsLinks& links)
    : _life(life), _api(home), _clock(clock), _health(health), _links(links), _ticketTimer(clock) {}

OriginsState::~OriginsState() = default;

void OriginsState::startHomeSocket() {
  if (_life.disposed() || !_links.signedIn()) return;
  _socket.reset();
  const uint64_t g = _life.generation();
  _health.homeSocketStarted();
  _socket = std::make_unique<LiveSocket>(
      _api.socketEndpoint(),
      [this, g](const Json& frame) {
        if (_life.current(g)) _onHomeFrame(frame);
      },
      [this, g](bool ready) {
        if (_life.current(g)) _onOriginSocket(ready);
      },
      [this](bool suspect) { _health.socketSuspect("", suspect); });
  _socket->open();
}

void OriginsState::_onOriginSocket(bool connected) {
  if (connected) _health.openingEnded("");
  const bool cameUp = connected && !_health.homeSocketUp();
  if (cameUp) _links.homeCameBack();
  // The rows carry the group rooms, whose frames the outage may have swallowed.
  const bool listDue = cameUp && _links.listDueOnReturn();
  if (connected) _links.wakeSenders("");
  _health.homeSocket(connected);
  _health.update();
  _links.socketChanged("", connected, listDue);
}

void OriginsState::_onHomeFrame(const Json& frame) {
  // The dispatcher moves the sync position first and takes the greeting through its "hello" row.
  _links.onEvent(frame, "");
}

void OriginsState::networkCameBack() {
  if (_life.disposed()) return;
  _links.networkBack();
  if (!_health.takeNetworkBack(kNetworkBackDebounceMs)) return;
  syncFor("").retryNow();
  wakeSockets();
}

void OriginsState::wakeSockets() {
  if (_socket) _socket->wake();
  for (auto& [origin, socket] : _sockets) socket->wake();
}

void OriginsState::closeSockets() {
  _socket.reset();
  _sockets.clear();
  _watched.clear();
  _ticketTimer.stop();
  _health.socketsClosed();
}

std::optional<std::string> OriginsState::acceptedOrigin(std::string_view text) {
  std::optional<kit::Origin> origin = kit::parseOrigin(text);
  // A further origin carries the account's tickets: plain http would hand them to anyone on the
  // way, so it is only good for a server on this machine.
  const bool loopback = origin && loopbackHost(origin->host);
  if (origin && (origin->isHttps() || loopback)) return origin->toString();
  logLine("origins", "refused origin " + std::string(text));
  return std::nullopt;
}

void OriginsState::watch(const std::string& origin) {
  if (_life.disposed()) return;
  if (origin.empty() || acceptedOrigin(origin) != origin) return;
  if (_watched.insert(origin).second) _links.watched(origin);
  if (_sockets.count(origin) != 0 || !_links.signedIn()) return;
  Api& node = apiOf(origin);
  const uint64_t g = _life.generation();
  _health.nodeSocketStarted(origin);
  auto socket = std::make_unique<LiveSocket>(
      node.socketEndpoint(),
      [this, g, origin](const Json& frame) {
        if (!_life.current(g)) return;
        if (kit::optString(frame, "type") == "hello") {
          if (_links.signedIn()) syncFor(origin).hello(frame);
          return;
        }
        _links.onEvent(frame, origin);
      },
      [this, g, origin](bool ready) {
        if (_life.current(g)) _onNodeSocket(origin, ready);
      },
      [this, origin](bool suspect) { _health.socketSuspect(origin, suspect); });
  LiveSocket& opened = *socket;
  _sockets[origin] = std::move(socket);
  opened.open();
  if (!_ticketTimer.running()) {
    _ticketTimer.startPeriodic(kTicketRefresh, [this] { _life.tasks().add(_refreshTickets()); });
  }
}

void OriginsState::_onNodeSocket(const std::string& origin, bool connected) {
  if (connected) {
    _health.nodeSocket(origin, true);
    _links.nodeCameUp(origin);
    if (syncFor(origin).unsupported()) _life.tasks().add(syncFor(origin).catchUp());
    _links.wakeSenders(origin);
  } else {
    _health.nodeSocket(origin, false);
  }
  _health.update();
  _links.socketChanged(origin, connected, false);
}

async::Task<void> OriginsState::_refreshTickets() {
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

// ---- Known servers ----------------------------------------------------------------------------------

async::Task<void> OriginsState::loadServers() {
  const uint64_t g = _life.generation();
  std::vector<std::string> list;
  try {
    list = co_await AccountApi::servers(_api);
  } catch (const std::exception&) {
    co_return;
  }
  if (!_life.current(g)) co_return;
  std::erase_if(list, [](const std::string& origin) { return acceptedOrigin(origin) != origin; });
  _servers = list;
  _links.keepServers(list);
}

void OriginsState::restoreServers(const std::string& kept) {
  std::optional<Json> list = kit::parseJson(kept);
  if (!list || !list->is_array()) return;
  for (const Json& element : *list) {
    std::optional<std::string> accepted =
        element.is_string() ? acceptedOrigin(element.get<std::string>()) : std::nullopt;
    if (!accepted) continue;
    std::string origin = std::move(*accepted);
    if (std::find(_servers.begin(), _servers.end(), origin) == _servers.end()) _servers.push_back(std::move(origin));
  }
}

// ---- Chat homes -------------------------------------------------------------------------------------

bool OriginsState::knownServer(const std::string& origin) const {
  return !origin.empty() && std::find(_servers.begin(), _servers.end(), origin) != _servers.end();
}

std::string OriginsState::homeOf(int64_t chat) const {
  if (_links.isSaved(chat)) return "";
  const std::string origin = _links.recordedHome(chat);
  // An origin the home server does not list is never talked to: its tickets would go to a stranger.
  return knownServer(origin) ? origin : "";
}

std::optional<std::string> OriginsState::movedTo(const ApiException& error) const {
  if (error.status != 421 || error.home.empty()) return std::nullopt;
  // A named origin goes through the same test as every further origin before anything is sent there.
  std::optional<std::string> named = acceptedOrigin(error.home);
  if (!named || !knownServer(*named)) return std::nullopt;
  return named;
}

bool OriginsState::leftFor(const ApiException& error) const {
  if (error.status == 404) return error.code == "bot_not_here";
  if (error.status != 421) return false;
  if (error.home.empty()) return true;
  std::optional<std::string> named = acceptedOrigin(error.home);
  return !named || !knownServer(*named);
}

}  // namespace plimo
