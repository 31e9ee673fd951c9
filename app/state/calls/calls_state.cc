// The one-to-one call side of the application state: the call controller, its relay tickets, its
// media engine and the system call bridge, built for an account with the "calls" feature and torn
// down when the feature or the account goes; the home socket's call frames and state reach it here.
// The rooms' half is in calls_rooms.cc.

#include "app/state/calls/calls_state.h"

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/calls_api.h"
#include "app/async/wait_bounded.h"
#include "app/calls/call_audio_devices.h"
#include "app/calls/call_controller.h"
#include "app/calls/call_engine_loader.h"
#include "app/calls/device_choosing_engine.h"
#include "app/kit/log.h"
#include "app/records/call_history.h"
#include "app/localstores/local_store.h"
#include "app/rooms/room_calls.h"
#include "app/rooms/room_devices.h"
#include "app/voice/audio_devices.h"
#include "plimo_room_crypto/session/device_key_store.h"

namespace plimo {

namespace {

constexpr async::Millis kLineCheckPatience{2000};

// A push token the system call interface dropped is forgotten by the service; a failure changes
// nothing here.
async::Task<void> forgetCallDevice(Api& api, std::string token) {
  try {
    co_await AccountApi::removeDevice(api, std::move(token));
  } catch (const std::exception&) {
  }
}

}  // namespace

CallsState::CallsState(StateLife& life, CallsLinks& links, Api& api, async::Clock& clock, LocalStore& keyValues)
    : _life(life), _links(links), _api(api), _clock(clock), _keyValues(keyValues) {}

CallsState::~CallsState() = default;

void CallsState::sync() {
  if (_life.disposed()) return;
  const std::optional<Account>& user = _links.account();
  const bool wanted = user && user->features.calls;
  const bool otherAccount = _accountId && (!user || *_accountId != user->id);
  if (!wanted || otherAccount) {
    if (_callController || _building) stop();
    if (!wanted) return;
  }
  if (_callController) {
    if (_syncRooms()) _changed();
    return;
  }
  if (_building) return;
  _building = true;
  _accountId = user->id;
  const uint64_t generation = ++_generation;
  _life.tasks().add(_buildCalls(generation, user->id));
}

async::Task<void> CallsState::_buildCalls(uint64_t generation, int64_t accountId) {
  std::string deviceId = co_await _callDeviceId();
  if (generation != _generation) co_return;
  _building = false;
  const std::optional<Account>& user = _links.account();
  if (_life.disposed() || !user || user->id != accountId || !user->features.calls) {
    co_return;
  }
  async::Clock& clock = _clock;
  _turnTickets = std::make_unique<calls::TurnTickets>([this] { return CallsApi::turnTicket(_api); }, clock);
  _callEngine = makeCallEngine ? makeCallEngine() : std::make_unique<calls::OnDemandCallEngine>();
  _nativeCalls = calls::NativeCalls::platform();

  calls::CallController::Deps deps;
  deps.checkLine = [this] { _links.checkHomeLine(kLineCheckPatience); };
  deps.deviceId = std::move(deviceId);
  // An answered call takes the microphone and the speaker from a voice chat with a bot.
  deps.endVoiceChat = [this] { _links.endVoiceChat(); };
  deps.platformLabel = "Linux";
  // The controller reaches the engine through the call audio devices, which select the microphone
  // and speaker chosen on this computer on the stack.
  _callDevices = std::make_unique<calls::CallDevices>(clock, &_links.audioDevices(), *_callEngine);
  _deviceEngine = std::make_unique<calls::DeviceChoosingEngine>(*_callEngine, *_callDevices);
  deps.engine = _deviceEngine.get();
  deps.native = _nativeCalls.get();
  deps.roomBusy = [this] { return roomBusy(); };
  deps.showRoomScreen = [this] {
    if (_roomCalls) _roomCalls->showScreen();
  };
  deps.reportCall = [this](std::string id, std::optional<Json> quality, std::optional<int64_t> rating) {
    return CallsApi::reportCall(_api, std::move(id), std::move(quality), rating);
  };
  deps.removeDevice = [this](const std::string& token) { _life.tasks().add(forgetCallDevice(_api, token)); };
  // Only a system call bridge reports VoIP tokens; on Linux none does, so this stays idle here.
  deps.registerVoipToken = [this](const std::string& token, const std::string& env) {
    _links.sendVoipToken(token, env);
  };
  deps.send = [this](const Json& frame) { _links.sendHome(frame); };
  deps.tickets = _turnTickets.get();
  _callController = std::make_unique<calls::CallController>(clock, std::move(deps));
  _syncRooms();
  if (_links.foreground()) _turnTickets->start();
  _callController->socketState(_links.homeSocketUp());
  _callController->restorePending();
  _life.tasks().add(_loadMissedCalls());
  _changed();
}

void CallsState::stop() {
  ++_generation;
  _building = false;
  _accountId.reset();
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
  _missedCalls = 0;
  _missedRoomCalls = 0;
  _callLogRevision = 0;
  _seenOwed = false;
  _seenInFlight = false;
  _seenAgain = false;
  _recentCalls.set({});
  _life.owe(_changes);
}

async::Task<std::string> CallsState::_callDeviceId() {
  // A store that fails must not leave the account without calls: the build waits for this id.
  std::optional<std::string> stored;
  try {
    stored = co_await _keyValues.read(kCallDeviceIdKey);
  } catch (const std::exception& e) {
    logLine("calls", std::string("device id not read: ") + e.what());
  }
  if (stored && calls::isCallDeviceId(*stored)) co_return *stored;
  std::string fresh = calls::newCallDeviceId();
  try {
    co_await _keyValues.write(kCallDeviceIdKey, fresh);
  } catch (const std::exception& e) {
    logLine("calls", std::string("device id not kept: ") + e.what());
  }
  co_return fresh;
}

void CallsState::socketState(bool connected) {
  if (!_callController) return;
  _callController->socketState(connected);
  if (connected) _life.tasks().add(_loadMissedCalls());
}

void CallsState::networkBack() {
  if (_callController) _callController->networkChanged();
}

void CallsState::foregroundChanged(bool foreground) {
  if (_turnTickets && foreground) _turnTickets->start();
  if (_turnTickets && !foreground) _turnTickets->stop();
}

async::Task<void> CallsState::_loadMissedCalls() {
  if (!_callController) co_return;
  const MissedAsk ask = _missedAsk();
  CallHistory history;
  try {
    history = co_await CallsApi::callHistory(_api, 1);
  } catch (const std::exception&) {
    co_return;
  }
  _takeMissedCount(history.missed, history.roomMissed, ask);
}

CallsState::MissedAsk CallsState::_missedAsk() const {
  return MissedAsk{_generation, _seenSerial, _seenOwed};
}

void CallsState::_takeMissedCount(int64_t missed, std::optional<int64_t> roomMissed, const MissedAsk& ask) {
  if (ask.generation != _generation || !_callController || _life.disposed()) return;
  // A seen mark made while the count travelled, owed when it left or owed still, is newer than the
  // count: the calls it counts were seen. Calls missed later arrive in their own frames.
  if (ask.seenOwed || ask.seenSerial != _seenSerial || _seenOwed) return;
  _missedCalls = missed;
  if (roomMissed && _roomCalls) _missedRoomCalls = *roomMissed;
  _clearMissedIfNoneLeft();
  _changed();
}

// The answers of deletions carry the count left after them; it races the seen marks like a load.
async::Task<void> CallsState::deleteCall(std::string id) {
  const MissedAsk ask = _missedAsk();
  const int64_t missed = co_await CallsApi::deleteCall(_api, std::move(id));
  _takeMissedCount(missed, std::nullopt, ask);
}

async::Task<void> CallsState::clearCalls() {
  const MissedAsk ask = _missedAsk();
  const int64_t missed = co_await CallsApi::clearCalls(_api);
  _takeMissedCount(missed, std::nullopt, ask);
}

async::Task<void> CallsState::markCallsSeen() {
  if (!_callController) co_return;
  const bool missed = _missedCalls > 0 || _missedRoomCalls > 0;
  if (!missed && !_seenOwed) co_return;
  ++_seenSerial;
  if (missed) {
    _missedCalls = 0;
    _missedRoomCalls = 0;
    _changed();
  }
  _seenOwed = true;
  if (_seenInFlight) {
    // The mark on its way left before these calls were missed: one more follows it.
    if (missed) _seenAgain = true;
    co_return;
  }
  const uint64_t generation = _generation;
  _seenInFlight = true;
  do {
    _seenAgain = false;
    try {
      co_await CallsApi::callsSeen(_api);
    } catch (const std::exception&) {
      // Stays owed: the next markCallsSeen sends it again.
      if (generation == _generation) _seenInFlight = false;
      co_return;
    }
    // The call side was stopped meanwhile: its marks are none of this one's business.
    if (generation != _generation) co_return;
  } while (_seenAgain);
  _seenInFlight = false;
  _seenOwed = false;
}

void CallsState::_clearMissedIfNoneLeft() {
  if (_missedCalls == 0 && _missedRoomCalls == 0 && _nativeCalls) _nativeCalls->clearMissedCalls();
}

void CallsState::onCallFrame(const Json& frame) {
  if (_callController) _callController->onFrame(frame);
}

void CallsState::onCallsFrame(const Json& frame) {
  onCallFrame(frame);
  const std::optional<int64_t> missed = kit::asInt(kit::memberOrNull(frame, "missed"));
  const std::optional<int64_t> roomMissed = kit::asInt(kit::memberOrNull(frame, "room_missed"));
  if (roomMissed && _roomCalls && *roomMissed != _missedRoomCalls) {
    _missedRoomCalls = *roomMissed;
    _clearMissedIfNoneLeft();
    _changed();
  }
  const Json* call = kit::member(frame, "call");
  const bool logged = call && kit::isObject(*call);
  if (logged) ++_callLogRevision;
  const bool changed = missed && *missed != _missedCalls;
  if (changed) {
    _missedCalls = *missed;
    _clearMissedIfNoneLeft();
  }
  if (changed || logged) _changed();
}

// ---- Before an exit ------------------------------------------------------------------------------

std::optional<async::Deferred<void>> CallsState::endCallsBeforeExit() {
  std::optional<async::Deferred<void>> hangUp;
  if (_callController) hangUp = _callController->hangupBeforeExit();
  const bool inRoom = roomBusy();
  if (!hangUp && !inRoom) return std::nullopt;
  async::Deferred<void> done;
  _life.tasks().add(_endCallsBeforeExit(std::move(hangUp), inRoom, done));
  return done;
}

async::Task<void> CallsState::_endCallsBeforeExit(std::optional<async::Deferred<void>> hangUp, bool inRoom,
                                                  async::Deferred<void> done) {
  // The hang-up is under way already; the room's leave starts beside it, and both are waited for.
  if (inRoom) {
    async::Deferred<void> left;
    _life.tasks().add(_leaveRoomBeforeExit(left));
    co_await async::waitBounded(left, kRoomLeaveLimit, _clock);
  }
  // The controller bounds its own wait for the end's confirmation.
  if (hangUp) co_await async::waitBounded(*hangUp, async::Millis(0), _clock);
  done.resolve();
}

async::Task<void> CallsState::_leaveRoomBeforeExit(async::Deferred<void> left) {
  try {
    if (_roomCalls) co_await _roomCalls->leave();
  } catch (const std::exception& e) {
    logLine("rooms", std::string("not left before exit: ") + e.what());
  }
  left.resolve();
}

void CallsState::cancelExit() {
  if (_callController) _callController->cancelExit();
}

}  // namespace plimo
