// The one-to-one call side of the application state: the call controller, its relay tickets, its
// media engine and the system call bridge, built for an account with the "calls" feature and torn
// down when the feature or the account goes; the home socket's call frames and state reach it here.

#include "app/api/account_api.h"
#include "app/api/calls_api.h"
#include "app/async/wait_bounded.h"
#include "app/calls/call_audio_devices.h"
#include "app/calls/call_controller.h"
#include "app/calls/call_engine_loader.h"
#include "app/calls/device_choosing_engine.h"
#include "app/kit/log.h"
#include "app/records/call_history.h"
#include "app/rooms/room_calls.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"

namespace plimo {

namespace {

constexpr Millis kLineCheckPatience{2000};

// A push token the system call interface dropped is forgotten by the service; a failure changes
// nothing here.
async::Task<void> forgetCallDevice(Api& api, std::string token) {
  try {
    co_await AccountApi::removeDevice(api, std::move(token));
  } catch (const std::exception&) {
  }
}

}  // namespace

void AppState::_syncCalls() {
  if (_session.disposed) return;
  const bool wanted = _session.user && _session.user->features.calls;
  const bool otherAccount = _callsArea.accountId && (!_session.user || *_callsArea.accountId != _session.user->id);
  if (!wanted || otherAccount) {
    if (_callController || _callsArea.building) _stopCalls();
    if (!wanted) return;
  }
  if (_callController) {
    if (_syncRooms()) notifyListeners();
    return;
  }
  if (_callsArea.building) return;
  _callsArea.building = true;
  _callsArea.accountId = _session.user->id;
  const uint64_t generation = ++_callsArea.generation;
  _tasks.add(_buildCalls(generation, _session.user->id));
}

async::Task<void> AppState::_buildCalls(uint64_t generation, int64_t accountId) {
  std::string deviceId = co_await _callDeviceId();
  if (generation != _callsArea.generation) co_return;
  _callsArea.building = false;
  if (_session.disposed || !_session.user || _session.user->id != accountId || !_session.user->features.calls) {
    co_return;
  }
  async::Clock& clock = _environment.clock();
  _turnTickets = std::make_unique<calls::TurnTickets>([this] { return CallsApi::turnTicket(*_api); }, clock);
  _callEngine = makeCallEngine ? makeCallEngine() : std::make_unique<calls::OnDemandCallEngine>();
  _nativeCalls = calls::NativeCalls::platform();

  calls::CallController::Deps deps;
  deps.checkLine = [this] {
    if (_socket) _socket->wake(kLineCheckPatience);
  };
  deps.deviceId = std::move(deviceId);
  // An answered call takes the microphone and the speaker from a voice chat with a bot.
  deps.endVoiceChat = [this] { endVoiceChat(); };
  deps.platformLabel = "Linux";
  // The controller reaches the engine through the call audio devices, which select the microphone
  // and speaker chosen on this computer on the stack.
  _callDevices = {new calls::CallDevices(clock, &audioDevices(), *_callEngine),
                  [](calls::CallDevices* d) { delete d; }};
  _deviceEngine = {new calls::DeviceChoosingEngine(*_callEngine, *_callDevices),
                   [](calls::DeviceChoosingEngine* e) { delete e; }};
  deps.engine = _deviceEngine.get();
  deps.native = _nativeCalls.get();
  deps.roomBusy = [this] { return _roomBusy(); };
  deps.showRoomScreen = [this] {
    if (_roomCalls) _roomCalls->showScreen();
  };
  deps.reportCall = [this](std::string id, std::optional<Json> quality, std::optional<int64_t> rating) {
    return CallsApi::reportCall(*_api, std::move(id), std::move(quality), rating);
  };
  deps.removeDevice = [this](const std::string& token) { _tasks.add(forgetCallDevice(*_api, token)); };
  // Only a system call bridge reports VoIP tokens; on Linux none does, so this stays idle here.
  deps.registerVoipToken = [this](const std::string& token, const std::string& env) {
    _tasks.add(_sendVoipToken(token, env));
  };
  deps.send = [this](const Json& frame) {
    if (_socket) _socket->send(frame);
  };
  deps.tickets = _turnTickets.get();
  _callController = std::make_unique<calls::CallController>(clock, std::move(deps));
  _syncRooms();
  if (foreground()) _turnTickets->start();
  _callController->socketState(_health.socketUp);
  _callController->restorePending();
  _tasks.add(_loadMissedCalls());
  notifyListeners();
}

void AppState::_stopCalls() {
  ++_callsArea.generation;
  _callsArea.building = false;
  _callsArea.accountId.reset();
  // The rooms lean on the controller, its devices and its tickets: they go first.
  _stopRooms();
  std::unique_ptr<calls::CallController> controller = std::move(_callController);
  if (_turnTickets) _turnTickets->stop();
  // The live call, if any, is ended towards the peer before the services it leans on go.
  if (controller) controller->dispose();
  controller.reset();
  // The peers that followed the device choice went with the controller.
  _deviceEngine.reset();
  _callDevices.reset();
  _turnTickets.reset();
  _callEngine.reset();
  _nativeCalls.reset();
  _events.missedCalls = 0;
  _events.missedRoomCalls = 0;
  _events.callLogRevision = 0;
  _callsArea.seenOwed = false;
  _callsArea.seenInFlight = false;
  _callsArea.seenAgain = false;
  _recentCalls.set({});
}

async::Task<std::string> AppState::_callDeviceId() {
  // A store that fails must not leave the account without calls: the build waits for this id.
  std::optional<std::string> stored;
  try {
    stored = co_await _environment.keyValues().read(kCallDeviceIdKey);
  } catch (const std::exception& e) {
    logLine("calls", std::string("device id not read: ") + e.what());
  }
  if (stored && calls::isCallDeviceId(*stored)) co_return *stored;
  std::string fresh = calls::newCallDeviceId();
  try {
    co_await _environment.keyValues().write(kCallDeviceIdKey, fresh);
  } catch (const std::exception& e) {
    logLine("calls", std::string("device id not kept: ") + e.what());
  }
  co_return fresh;
}

void AppState::_callsSocketState(bool connected) {
  if (!_callController) return;
  _callController->socketState(connected);
  if (connected) _tasks.add(_loadMissedCalls());
}

void AppState::_callsNetworkBack() {
  if (_callController) _callController->networkChanged();
}

async::Task<void> AppState::_loadMissedCalls() {
  if (!_callController) co_return;
  const MissedAsk ask = _missedAsk();
  CallHistory history;
  try {
    history = co_await CallsApi::callHistory(*_api, 1);
  } catch (const std::exception&) {
    co_return;
  }
  _takeMissedCount(history.missed, history.roomMissed, ask);
}

AppState::MissedAsk AppState::_missedAsk() const {
  return MissedAsk{_callsArea.generation, _callsArea.seenSerial, _callsArea.seenOwed};
}

void AppState::_takeMissedCount(int64_t missed, std::optional<int64_t> roomMissed, const MissedAsk& ask) {
  if (ask.generation != _callsArea.generation || !_callController || _session.disposed) return;
  // A seen mark made while the count travelled, owed when it left or owed still, is newer than the
  // count: the calls it counts were seen. Calls missed later arrive in their own frames.
  if (ask.seenOwed || ask.seenSerial != _callsArea.seenSerial || _callsArea.seenOwed) return;
  _events.missedCalls = missed;
  if (roomMissed && _roomCalls) _events.missedRoomCalls = *roomMissed;
  _clearMissedIfNoneLeft();
  notifyListeners();
}

// The answers of deletions carry the count left after them; it races the seen marks like a load.
async::Task<void> AppState::deleteCall(std::string id) {
  const MissedAsk ask = _missedAsk();
  const int64_t missed = co_await CallsApi::deleteCall(*_api, std::move(id));
  _takeMissedCount(missed, std::nullopt, ask);
}

async::Task<void> AppState::clearCalls() {
  const MissedAsk ask = _missedAsk();
  const int64_t missed = co_await CallsApi::clearCalls(*_api);
  _takeMissedCount(missed, std::nullopt, ask);
}

async::Task<void> AppState::markCallsSeen() {
  if (!_callController) co_return;
  const bool missed = _events.missedCalls > 0 || _events.missedRoomCalls > 0;
  if (!missed && !_callsArea.seenOwed) co_return;
  ++_callsArea.seenSerial;
  if (missed) {
    _events.missedCalls = 0;
    _events.missedRoomCalls = 0;
    notifyListeners();
  }
  _callsArea.seenOwed = true;
  if (_callsArea.seenInFlight) {
    // The mark on its way left before these calls were missed: one more follows it.
    if (missed) _callsArea.seenAgain = true;
    co_return;
  }
  const uint64_t generation = _callsArea.generation;
  _callsArea.seenInFlight = true;
  do {
    _callsArea.seenAgain = false;
    try {
      co_await CallsApi::callsSeen(*_api);
    } catch (const std::exception&) {
      // Stays owed: the next markCallsSeen sends it again.
      if (generation == _callsArea.generation) _callsArea.seenInFlight = false;
      co_return;
    }
    // The call side was stopped meanwhile: its marks are none of this one's business.
    if (generation != _callsArea.generation) co_return;
  } while (_callsArea.seenAgain);
  _callsArea.seenInFlight = false;
  _callsArea.seenOwed = false;
}

void AppState::_clearMissedIfNoneLeft() {
  if (_events.missedCalls == 0 && _events.missedRoomCalls == 0 && _nativeCalls) _nativeCalls->clearMissedCalls();
}

void AppState::_onCallFrame(const Json& frame) {
  if (_callController) _callController->onFrame(frame);
}

// ---- Before an exit ------------------------------------------------------------------------------

std::optional<async::Deferred<void>> AppState::endCallsBeforeExit() {
  std::optional<async::Deferred<void>> hangUp;
  if (_callController) hangUp = _callController->hangupBeforeExit();
  const bool inRoom = _roomBusy();
  if (!hangUp && !inRoom) return std::nullopt;
  async::Deferred<void> done;
  _tasks.add(_endCallsBeforeExit(std::move(hangUp), inRoom, done));
  return done;
}

async::Task<void> AppState::_endCallsBeforeExit(std::optional<async::Deferred<void>> hangUp, bool inRoom,
                                                async::Deferred<void> done) {
  // The hang-up is under way already; the room's leave starts beside it, and both are waited for.
  if (inRoom) {
    async::Deferred<void> left;
    _tasks.add(_leaveRoomBeforeExit(left));
    co_await async::waitBounded(left, kRoomLeaveLimit, _environment.clock());
  }
  // The controller bounds its own wait for the end's confirmation.
  if (hangUp) co_await async::waitBounded(*hangUp, Millis(0), _environment.clock());
  done.resolve();
}

async::Task<void> AppState::_leaveRoomBeforeExit(async::Deferred<void> left) {
  try {
    if (_roomCalls) co_await _roomCalls->leave();
  } catch (const std::exception& e) {
    logLine("rooms", std::string("not left before exit: ") + e.what());
  }
  left.resolve();
}

void AppState::cancelExit() {
  if (_callController) _callController->cancelExit();
}

}  // namespace plimo
