#pragma once

// Connection health: the "reconnecting" indicator and the causes it is computed from (the desktop's
// network reports, the live sockets' states with their opening grace, transport failures, degraded
// answers), and the HTTP health probe that confirms the server is reachable again. The sockets
// themselves stay with the state; it reports their states here.
//
// Views that show only the indicator (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;

// What the health needs of the rest of the state: a way back for the sends that wait on a server.
struct HealthLinks {
  virtual ~HealthLinks() = default;
  // The server of `origin` ("" is the home server) answered: waiting text retries go now, and text
  // requests stuck there go again, except the one of `answered`.
  virtual void serverAnswered(const std::string& origin, const std::optional<async::AbortTrigger>& answered) = 0;
};

class ConnectionHealth {
 public:
  static constexpr async::Millis kSocketOpenGrace{3000};
  static constexpr async::Millis kDegradedWindow{30000};
  static constexpr std::array<async::Millis, 4> kHealthDelays{async::Millis(2000), async::Millis(5000),
                                                              async::Millis(10000), async::Millis(30000)};

  // `life`, `home`, `clock` and `links` must outlive the service.
  ConnectionHealth(StateLife& life, Api& home, async::Clock& clock, HealthLinks& links);
  ConnectionHealth(const ConnectionHealth&) = delete;
  ConnectionHealth& operator=(const ConnectionHealth&) = delete;

  // Told when the indicator comes on or goes off.
  AreaNotifier& changes() { return _changes; }

  // The home screen's and chat screen's "reconnecting" indicator.
  bool reconnecting() const { return _reconnecting; }
  bool foreground() const { return _foreground; }
  // The home live socket is connected.
  bool homeSocketUp() const { return _socketUp; }
  // `origin`'s socket is connected ("" is the home socket); a further origin without a socket never is.
  bool socketUp(const std::string& origin, bool hasSocket) const;

  // ---- What the state reports ----
  // The outcome of one request to `origin` ("" is the home server), reported by its client.
  void onNetworkResult(const std::string& origin, bool success, bool degraded,
                       const std::optional<async::AbortTrigger>& answered);
  void onTransportFailure();
  // The desktop's network report.
  void networkReported(bool online) { _networkAway = !online; }
  // The application came to the front or left it; false when nothing changed.
  bool foregroundChanged(bool foreground);
  // The home socket was started for the signed-in account: it is not up yet, and has its opening
  // grace.
  void homeSocketStarted();
  // A socket connected: its opening grace ends ("" is the home socket). A failed first attempt
  // keeps the rest of its grace: its retry may still connect within it.
  void openingEnded(const std::string& origin) { _socketOpenWaits.erase(origin); }
  // The home socket connected or was lost; the caller updates the indicator.
  void homeSocket(bool connected);
  // A further origin's socket was started (down, within its grace).
  void nodeSocketStarted(const std::string& origin);
  // A further origin's socket connected or was lost; the caller updates the indicator.
  void nodeSocket(const std::string& origin, bool connected);
  void socketSuspect(const std::string& origin, bool suspect);
  // Every socket closed: none is wanted, none counts as down.
  void socketsClosed();
  // A network return is handled at most once within `debounceMs`: true when this one is.
  bool takeNetworkBack(int64_t debounceMs);
  // Computes the indicator from its causes and starts or stops the probe.
  void update();
  // The probe ends (the state goes).
  void stopProbe();
  // The sign-out's part: every cause and the probe cleared.
  void forget();

 private:
  // An origin's socket is opening: it does not count as down for kSocketOpenGrace.
  void beginSocketOpen(const std::string& origin);
  void askHttpHealth();
  async::Task<void> probeHealth(uint64_t healthGeneration, bool wasOff, async::AbortTrigger abort);

  StateLife& _life;
  Api& _home;
  async::Clock& _clock;
  HealthLinks& _links;
  AreaNotifier _changes;
  // The desktop reported the network as gone.
  bool _networkAway = false;
  // The home socket was started for the signed-in account, is connected, has connected once.
  bool _socketWanted = false;
  bool _socketUp = false;
  // Further origins whose socket is not connected; origins ("" included) whose socket is suspect.
  std::set<std::string> _downOrigins;
  std::set<std::string> _suspectOrigins;
  // The opening grace of each socket being opened ("" is the home socket).
  std::map<std::string, async::Timer> _socketOpenWaits;
  // A request failed to reach its server since the last success.
  bool _transportFailed = false;
  // A transport failure met a socket or network cause, or the health probe failed.
  bool _stuck = false;
  // Two degraded answers (gateway failures) within 30 s.
  bool _degraded = false;
  int _degradedCount = 0;
  std::optional<int64_t> _degradedAt;
  // A request succeeded since the indicator last came on.
  bool _sawSuccess = false;
  bool _reconnecting = false;
  bool _foreground = true;
  // When a network return was last handled.
  std::optional<int64_t> _lastNetworkBack;
  // The health probe: one at a time, its back-off step, and the generation that retires late ones.
  bool _healthAsking = false;
  std::optional<async::AbortTrigger> _healthAbort;
  uint64_t _healthGeneration = 0;
  size_t _healthStep = 0;
  async::Timer _healthTimer;
};

}  // namespace plimo
