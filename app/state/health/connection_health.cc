// Connection health: the reconnecting indicator and the causes it is computed from (network reports,
// socket states with their opening grace, transport failures, degraded answers), and the HTTP health
// probe that confirms the server is reachable again.

#include "app/state/health/connection_health.h"

#include <algorithm>
#include <exception>
#include <string>

#include "app/api/api.h"

namespace plimo {

ConnectionHealth::ConnectionHealth(StateLife& life, Api& home, async::Clock& clock, HealthLinks& links)
    : _life(life), _home(home), _clock(clock), _links(links), _healthTimer(clock) {}

// `hasSocket` is needed because `_downOrigins` lists only origins whose socket was started: one
// that never had a socket is missing there and would otherwise read as up.
bool ConnectionHealth::socketUp(const std::string& origin, bool hasSocket) const {
  if (origin.empty()) return _socketUp;
  return hasSocket && !_downOrigins.contains(origin);
}

// ---- Request outcomes --------------------------------------------------------------------------------

void ConnectionHealth::onNetworkResult(const std::string& origin, bool success, bool degraded,
                                       const std::optional<async::AbortTrigger>& answered) {
  if (_life.disposed()) return;
  if (success) {
    _links.serverAnswered(origin, answered);
    _degraded = false;
    _stuck = false;
    _transportFailed = false;
    _sawSuccess = true;
  } else if (degraded) {
    const int64_t now = _clock.monotonicMs();
    // The window runs from the previous degraded answer, not from the first: answers at 0 s, 25 s
    // and 50 s count 1, 2, 3, while answers at 0 s and 31 s count 1 and 1 again.
    const bool recent = _degradedAt && now - *_degradedAt <= kDegradedWindow.count();
    _degradedCount = recent ? _degradedCount + 1 : 1;
    _degradedAt = now;
    if (_degradedCount > 1) _degraded = true;
  }
  update();
}

void ConnectionHealth::onTransportFailure() {
  if (_life.disposed()) return;
  // A lone failure with healthy sockets only sets `_transportFailed`, which makes update() probe
  // without showing the indicator. A second failure before a success, or one that meets a socket
  // or network cause, turns the indicator on at once.
  if (_transportFailed || !_socketUp || _networkAway || !_downOrigins.empty() || !_suspectOrigins.empty()) {
    _stuck = true;
  }
  _transportFailed = true;
  update();
}

// ---- Sockets -----------------------------------------------------------------------------------------

void ConnectionHealth::homeSocketStarted() {
  _socketWanted = true;
  _socketUp = false;
  // Comes last because it calls update(), which reads both flags; the grace timer started there
  // keeps the fresh socket from counting as down.
  beginSocketOpen("");
}

void ConnectionHealth::homeSocket(bool connected) {
  _socketUp = connected;
  if (connected) _networkAway = false;
}

void ConnectionHealth::nodeSocketStarted(const std::string& origin) {
  _downOrigins.insert(origin);
  beginSocketOpen(origin);
}

void ConnectionHealth::nodeSocket(const std::string& origin, bool connected) {
  if (connected) {
    _socketOpenWaits.erase(origin);
    // Only the step from down to connected proves that the network is back; a repeated report for
    // a connected origin leaves `_networkAway` alone.
    if (_downOrigins.erase(origin) != 0) _networkAway = false;
  } else {
    _downOrigins.insert(origin);
  }
}

void ConnectionHealth::socketsClosed() {
  _socketOpenWaits.clear();
  _socketWanted = false;
  _socketUp = false;
  _downOrigins.clear();
  _suspectOrigins.clear();
}

void ConnectionHealth::beginSocketOpen(const std::string& origin) {
  auto [entry, made] = _socketOpenWaits.try_emplace(origin, _clock);
  // Nothing else reports that a grace ran out, so the timer itself has the indicator computed
  // again.
  entry->second.start(kSocketOpenGrace, [this] { update(); });
  update();
}

void ConnectionHealth::socketSuspect(const std::string& origin, bool suspect) {
  if (_life.disposed()) return;
  if (suspect) {
    _suspectOrigins.insert(origin);
  } else {
    _suspectOrigins.erase(origin);
  }
  update();
}

// ---- Network and life cycle --------------------------------------------------------------------------

bool ConnectionHealth::foregroundChanged(bool foreground) {
  if (foreground == _foreground) return false;
  _foreground = foreground;
  return true;
}

bool ConnectionHealth::takeNetworkBack(int64_t debounceMs) {
  const int64_t now = _clock.monotonicMs();
  const std::optional<int64_t> last = _lastNetworkBack;
  // With a debounce of 1000 ms, a return at 5000 is taken, one at 5600 is refused and one at 6000
  // is taken. A refused return does not move the mark, so a steady stream of them cannot hold off
  // the next for longer.
  if (last && now >= *last && now - *last < debounceMs) return false;
  _lastNetworkBack = now;
  return true;
}

// ---- The indicator -----------------------------------------------------------------------------------

void ConnectionHealth::update() {
  if (_life.disposed()) return;
  auto opening = [this](const std::string& origin) {
    auto found = _socketOpenWaits.find(origin);
    return found != _socketOpenWaits.end() && found->second.running();
  };
  const bool downOrigin = std::any_of(_downOrigins.begin(), _downOrigins.end(),
                                      [&](const std::string& origin) { return !opening(origin); });
  const bool trouble = _networkAway || (_socketWanted && !_socketUp && !opening("")) || downOrigin ||
                       !_suspectOrigins.empty();
  const bool before = _reconnecting;
  if (trouble || _degraded || _stuck) {
    // Cleared only as the indicator comes on, so an earlier success cannot turn it off. A success
    // that arrives while a cause still holds is kept, and the indicator goes off once the last
    // cause ends.
    if (!_reconnecting) _sawSuccess = false;
    _reconnecting = true;
  } else if (_sawSuccess) {
    // Only an answer proves the way back: a socket alone may connect through a proxy that fails
    // every request.
    _reconnecting = false;
  }
  // The probe waits until sockets and network are fine, then fetches the answer that is still
  // missing. `_stuck` does not hold it back, since the probe's success is what clears it.
  if ((_reconnecting || _transportFailed) && _socketWanted && !trouble && !_degraded && _foreground) {
    askHttpHealth();
  } else {
    stopProbe();
  }
  if (before != _reconnecting) _life.changed(_changes);
}

// ---- Health probe ------------------------------------------------------------------------------------

void ConnectionHealth::askHttpHealth() {
  // update() runs on every report, so this keeps it to one probe at a time and preserves the
  // back-off between two of them.
  if (_healthAsking || _healthTimer.running()) return;
  _healthAsking = true;
  async::AbortTrigger abort;
  _healthAbort = abort;
  _life.tasks().add(probeHealth(_healthGeneration, !_reconnecting, abort));
}

async::Task<void> ConnectionHealth::probeHealth(uint64_t h, bool wasOff, async::AbortTrigger abort) {
  bool failed = false;
  try {
    // A success clears the causes through the client's network-result hook.
    co_await _home.webVersion(abort);
  } catch (const std::exception&) {
    failed = true;
  }
  // stopProbe() raises the generation, also when this probe's own success led update() there. A
  // retired probe must not touch `_healthAsking`, which may belong to its successor by now.
  if (_life.disposed() || h != _healthGeneration) co_return;
  // The probe was started by a lone transport failure while the indicator was off; its own failure
  // confirms the trouble. `_healthAsking` is still set during this update(), so no second probe
  // starts from it.
  if (failed && wasOff && _transportFailed) {
    _stuck = true;
    update();
    if (_life.disposed() || h != _healthGeneration) co_return;
  }
  _healthAsking = false;
  if (!_reconnecting) co_return;
  // Waits of 2, 5, 10 and 30 s, then 30 s each time. The timer goes through update(), so the
  // conditions for probing are checked again before the next request.
  const async::Millis delay = kHealthDelays[std::min(_healthStep, kHealthDelays.size() - 1)];
  ++_healthStep;
  _healthTimer.start(delay, [this] { update(); });
}

void ConnectionHealth::stopProbe() {
  // Raised before the abort, so that a probe ended by it finds itself retired and starts no new
  // wait.
  ++_healthGeneration;
  std::optional<async::AbortTrigger> abort = std::move(_healthAbort);
  _healthAbort.reset();
  if (abort && !abort->aborted()) abort->abort();
  _healthAsking = false;
  _healthStep = 0;
  _healthTimer.stop();
}

void ConnectionHealth::forget() {
  _networkAway = false;
  _degraded = false;
  _degradedCount = 0;
  _degradedAt.reset();
  _stuck = false;
  _transportFailed = false;
  // Lets the next update() turn the indicator off when no cause is left. `_reconnecting` itself is
  // not changed here, and the socket causes are cleared by socketsClosed().
  _sawSuccess = true;
  stopProbe();
}

}  // namespace plimo
