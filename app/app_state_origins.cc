// Server origins and live sockets: the home socket opened at entry, its connection and suspect
// reports feeding connection health, and the wake-up after the network returns.

#include <memory>
#include <string>
#include <utility>

#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/kit/json_read.h"

namespace plimo {

namespace {
constexpr int64_t kNetworkBackDebounceMs = 2000;
}  // namespace

void AppState::_startHomeSocket() {
  if (_session.disposed || !_session.user) return;
  _socket.reset();
  const uint64_t g = _session.generation;
  _health.socketWanted = true;
  _health.socketUp = false;
  _beginSocketOpen("");
  _socket = std::make_unique<LiveSocket>(
      _api->socketEndpoint(),
      [this, g](const Json& frame) {
        if (_current(g)) _onHomeFrame(frame);
      },
      [this, g](bool ready) {
        if (_current(g)) _onOriginSocket(ready);
      },
      [this](bool suspect) { _socketSuspect("", suspect); });
  _socket->open();
}

void AppState::_onOriginSocket(bool connected) {
  // A failed first attempt keeps the rest of its grace: its retry may still connect within it.
  if (connected) _socketOpenWaits.erase("");
  _health.socketUp = connected;
  if (connected) _health.networkAway = false;
  _updateReconnecting();
}

void AppState::_onHomeFrame(const Json& frame) {
  if (kit::optString(frame, "type") == "hello") {
    _syncFor("").hello(frame);
    return;
  }
  // The event dispatcher takes the frame here with its verdict once the chat rows exist.
  (void)_syncFor("").event(frame);
}

void AppState::_networkCameBack() {
  if (_session.disposed) return;
  const int64_t now = _environment.clock().monotonicMs();
  const std::optional<int64_t> last = _health.lastNetworkBack;
  if (last && now >= *last && now - *last < kNetworkBackDebounceMs) return;
  _health.lastNetworkBack = now;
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
  _socketOpenWaits.clear();
  _health.socketWanted = false;
  _health.socketUp = false;
  _health.downOrigins.clear();
  _health.suspectOrigins.clear();
}

}  // namespace plimo
