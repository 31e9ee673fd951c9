// Connection health: the reconnecting indicator and the causes it is computed from (network reports,
// socket states with their opening grace, transport failures, degraded answers), the HTTP health
// probe that confirms the server is reachable again, and the application's life cycle.

#include <algorithm>
#include <exception>
#include <string>

#include "app/api/live_socket.h"
#include "app/calls/turn_tickets.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo {

// ---- Request outcomes --------------------------------------------------------------------------------

void AppState::_onNetworkResult(const std::string& origin, bool success, bool degraded) {
  if (_session.disposed) return;
  if (success) {
    // The server answers: waiting text retries go now, and text requests stuck there go again,
    // except the one this answer belongs to.
    _wakeAndRecoverSends(origin, _api->session().currentAbortTrigger);
    _health.degraded = false;
    _health.stuck = false;
    _health.transportFailed = false;
    _health.sawSuccess = true;
  } else if (degraded) {
    const int64_t now = _environment.clock().monotonicMs();
    const bool recent = _health.degradedAt && now - *_health.degradedAt <= kDegradedWindow.count();
    _health.degradedCount = recent ? _health.degradedCount + 1 : 1;
    _health.degradedAt = now;
    if (_health.degradedCount > 1) _health.degraded = true;
  }
  _updateReconnecting();
}

void AppState::_onTransportFailure() {
  if (_session.disposed) return;
  if (_health.transportFailed || !_health.socketUp || _health.networkAway || !_health.downOrigins.empty() ||
      !_health.suspectOrigins.empty()) {
    _health.stuck = true;
  }
  _health.transportFailed = true;
  _updateReconnecting();
}

// ---- The indicator -----------------------------------------------------------------------------------

void AppState::_updateReconnecting() {
  if (_session.disposed) return;
  auto opening = [this](const std::string& origin) {
    auto found = _socketOpenWaits.find(origin);
    return found != _socketOpenWaits.end() && found->second.running();
  };
  const bool downOrigin = std::any_of(_health.downOrigins.begin(), _health.downOrigins.end(),
                                      [&](const std::string& origin) { return !opening(origin); });
  const bool trouble = _health.networkAway || (_health.socketWanted && !_health.socketUp && !opening("")) ||
                       downOrigin || !_health.suspectOrigins.empty();
  const bool before = _health.reconnecting;
  if (trouble || _health.degraded || _health.stuck) {
    if (!_health.reconnecting) _health.sawSuccess = false;
    _health.reconnecting = true;
  } else if (_health.sawSuccess) {
    // Only an answer proves the way back: a socket alone may connect through a proxy that fails
    // every request.
    _health.reconnecting = false;
  }
  if ((_health.reconnecting || _health.transportFailed) && _health.socketWanted && !trouble && !_health.degraded &&
      _health.foreground) {
    _askHttpHealth();
  } else {
    _stopHttpHealth();
  }
  if (before != _health.reconnecting) notifyListeners();
}

void AppState::_beginSocketOpen(const std::string& origin) {
  auto [entry, made] = _socketOpenWaits.try_emplace(origin, _environment.clock());
  entry->second.start(kSocketOpenGrace, [this] { _updateReconnecting(); });
  _updateReconnecting();
}

void AppState::_socketSuspect(const std::string& origin, bool suspect) {
  if (_session.disposed) return;
  if (suspect) {
    _health.suspectOrigins.insert(origin);
  } else {
    _health.suspectOrigins.erase(origin);
  }
  _updateReconnecting();
}

// ---- Health probe ------------------------------------------------------------------------------------

void AppState::_askHttpHealth() {
  if (_health.healthAsking || _healthTimer.running()) return;
  _health.healthAsking = true;
  async::AbortTrigger abort;
  _health.healthAbort = abort;
  _tasks.add(_probeHealth(_health.healthGeneration, !_health.reconnecting, abort));
}

async::Task<void> AppState::_probeHealth(uint64_t h, bool wasOff, async::AbortTrigger abort) {
  bool failed = false;
  try {
    // A success clears the causes through the client's network-result hook.
    co_await _api->webVersion(abort);
  } catch (const std::exception&) {
    failed = true;
  }
  if (_session.disposed || h != _health.healthGeneration) co_return;
  if (failed && wasOff && _health.transportFailed) {
    _health.stuck = true;
    _updateReconnecting();
    if (_session.disposed || h != _health.healthGeneration) co_return;
  }
  _health.healthAsking = false;
  if (!_health.reconnecting) co_return;
  const Millis delay = kHealthDelays[std::min(_health.healthStep, kHealthDelays.size() - 1)];
  ++_health.healthStep;
  _healthTimer.start(delay, [this] { _updateReconnecting(); });
}

void AppState::_stopHttpHealth() {
  ++_health.healthGeneration;
  std::optional<async::AbortTrigger> abort = std::move(_health.healthAbort);
  _health.healthAbort.reset();
  if (abort && !abort->aborted()) abort->abort();
  _health.healthAsking = false;
  _health.healthStep = 0;
  _healthTimer.stop();
}

void AppState::_forgetHealth() {
  _health.networkAway = false;
  _health.degraded = false;
  _health.degradedCount = 0;
  _health.degradedAt.reset();
  _health.stuck = false;
  _health.transportFailed = false;
  _health.sawSuccess = true;
  _stopHttpHealth();
}

// ---- Network and life cycle --------------------------------------------------------------------------

void AppState::networkChanged(bool online) {
  if (_session.disposed || !_session.user) return;
  _health.networkAway = !online;
  if (online) _networkCameBack();
  _updateReconnecting();
}

void AppState::windowLifeChanged(WindowLife life) {
  _events.windowActive = life == WindowLife::focused;
  for (AppLifecycle step : lifecycleSteps(life)) lifecycleChanged(step);
}

void AppState::lifecycleChanged(AppLifecycle state) {
  if (_session.disposed) return;
  const bool foreground =
      state == AppLifecycle::resumed || (state == AppLifecycle::inactive && _health.foreground);
  if (state == AppLifecycle::paused) onPaused();
  if (foreground == _health.foreground) return;
  _health.foreground = foreground;
  // Relay tickets are renewed ahead of calls only while the application is in front.
  _callsState->foregroundChanged(foreground);
  _updateReconnecting();
  if (!foreground) return;
  if (_session.user) _tasks.add(refreshMe());
  _wakeSockets();
  _prefsState->checkPushPermission();
  _wakeVoiceQueue();
}

}  // namespace plimo
