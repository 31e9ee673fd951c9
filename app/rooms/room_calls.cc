/*
 * Runs the group call this device is in: it joins a room, follows its key agreement and media
 * connection, and turns their events into the phase, the codes and the marks that listeners read
 * after notifyChanged. A join goes from _requestJoin through _join to _joinSteps, which builds the
 * Call with keys and media room, starts the key agreement, connects and pushes the microphone
 * state. Joining, ending and dismissing raise _generation, and late results carrying an older
 * value are dropped. Coroutines that use members after an await also hold a weak pointer to
 * _alive, because the object may be destroyed meanwhile. Ending, dismissing and disposing share
 * _cleanup.
 */
#include "app/rooms/room_calls.h"

#include <glib.h>

#include <stdexcept>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/calls_api.h"
#include "app/async/deferred.h"
#include "app/calls/call_engine_loader.h"
#include "app/calls/turn_tickets.h"
#include "app/kit/resident_module.h"
#include "app/kit/format_error.h"
#include "app/kit/guarded_call.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/records/chat_id.h"
#include "app/records/turn_ticket.h"
#include "app/rooms/media_address.h"
#include "app/rooms/room_calls_call.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "plimo_room_crypto/session/room_key_session.h"

namespace plimo::rooms {

namespace {

constexpr std::string_view kArea = "rooms";

using room_crypto::KeyClientEvent;

// An empty text counts as blank too.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

// Asks the module for its client once and keeps it for the life of the process. A failed start
// leaves the static pointer null, so the next call tries again.
RoomMediaClient& loadRoomMediaClient() {
  static RoomMediaClient* client = nullptr;
  if (client != nullptr) return *client;
  using MakeClient = RoomMediaClient* (*)(char** error);
  auto make = reinterpret_cast<MakeClient>(kit::residentSymbol(
      calls::callModuleFolder() / "libplimo_room_client.so", "plimo_room_media_client", "room media client"));
  char* error = nullptr;
  RoomMediaClient* made = make(&error);
  if (made == nullptr) {
    std::string message = std::string("room media client: ") + (error ? error : "did not start");
    // The error text is handed over to this function; it is copied into the message first, and
    // g_free accepts null.
    g_free(error);
    throw std::runtime_error(message);
  }
  client = made;
  return *client;
}

RoomCalls::RoomCalls(Deps deps) : _deps(std::move(deps)), _ringTimer(*_deps.clock), _tasks(kArea) {
  // Dependencies left empty get the real implementations. The key factory reads _deps when a join
  // calls it, not here.
  if (!_deps.loadMediaClient) _deps.loadMediaClient = [] () -> RoomMediaClient& { return loadRoomMediaClient(); };
  if (!_deps.makeKeys) {
    _deps.makeKeys = [this](const KeyParams& params) -> std::unique_ptr<RoomKeyAgreement> {
      room_crypto::RoomKeySession::Options options;
      options.rooms = _deps.rooms;
      options.clock = _deps.clock;
      options.keys = _deps.deviceKeys;
      options.session = params.session;
      options.identity = params.identity;
      options.mode = params.mode;
      options.token = params.token;
      return std::make_unique<SessionKeys>(std::make_unique<room_crypto::RoomKeySession>(std::move(options)));
    };
  }
}

// Waits for nothing: the running tasks are cancelled, and the listeners that hold a plain pointer
// to this object are taken off by hand.
RoomCalls::~RoomCalls() {
  *_alive = false;
  _tasks.cancelAll();
  if (_call) {
    // Nothing waits for the media connection any more; its events stop here.
    for (sigc::connection& c : _call->mediaSubs) c.disconnect();
    if (_call->keyListener && _call->keys) _call->keys->unlisten(*_call->keyListener);
  }
}

void RoomCalls::_notify() {
  if (!_disposed) notifyChanged();
}

// Tasks are kept in _tasks so that the destructor can cancel them.
void RoomCalls::_spawn(async::Task<void> task) { _tasks.add(std::move(task)); }

// Public operations. None of them lets a failure reach the loop: the caller is a button, a ring card
// or a notification action.

async::Task<void> RoomCalls::startOrJoin(int64_t chatId) {
  if (_disposed) co_return;
  // With a call under way the button brings its screen back instead of starting a second one.
  if (busy()) {
    showScreen();
    co_return;
  }
  try {
    co_await _requestJoin(chatId, std::nullopt, std::nullopt);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

async::Task<void> RoomCalls::rejoin() {
  if (_disposed) co_return;
  if (busy()) {
    showScreen();
    co_return;
  }
  if (!_chatId && !_forcedRoomId) co_return;
  try {
    // The chat, the room id and the title are still there because _end leaves them in place. They
    // are passed by value, since _join dismisses the finished call first and that clears the
    // members.
    co_await _requestJoin(_chatId, _forcedRoomId, _ringTitle);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

async::Task<void> RoomCalls::leave() {
  if (_disposed) co_return;
  co_await _end(RoomPhase::ended, RoomEndReason::left, std::nullopt);
}

void RoomCalls::dismiss() {
  if (_disposed || busy()) return;
  // Raised first, so that events still on their way from the finished call no longer match. The
  // clean-up is only spawned: the fields below are reset without waiting for the media connection
  // to leave.
  ++_generation;
  _spawn(_cleanup());
  _phase = RoomPhase::idle;
  _reason.reset();
  _identity.reset();
  _session.reset();
  _forcedRoomId.reset();
  _message.reset();
  _code.reset();
  _chatId.reset();
  _ringTitle.clear();
  _startedAt.reset();
  _keyReady = false;
  _micOn = false;
  _notify();
}

async::Task<void> RoomCalls::setMuted(bool muted, bool) {
  if (_disposed) co_return;
  std::weak_ptr<bool> alive = _alive;
  // Remembers that the user has decided, also during the join; _joinSteps picks a default for the
  // microphone only while this is unset.
  _micChosen = true;
  _micOn = !muted;
  try {
    co_await _pushMic(_generation);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
  if (!alive.expired()) _notify();
}

void RoomCalls::retryKey() {
  if (_disposed) return;
  // The offer to retry goes away at once and comes back with the next retryNeeded event.
  _keyRetry = false;
  if (_call && _call->keys) _call->keys->retry();
  _notify();
}

void RoomCalls::dispose() {
  if (_disposed) return;
  _disposed = true;
  // Unlike dismiss this also works in the middle of a call. With _disposed set the public
  // operations return at once and _end writes no result.
  ++_generation;
  _spawn(_cleanup());
  _clearRing();
  _blocks.clear();
  _blockOrder.clear();
  signalChanged().clear();
}

// The join.

async::Task<void> RoomCalls::_requestJoin(std::optional<int64_t> chatId, std::optional<std::string> forcedRoomId,
                                          std::optional<std::string> ringTitle) {
  // _requesting is set while the question about the other call is open, so a second press does not
  // ask again.
  if (_requesting || _disposed) co_return;
  std::weak_ptr<bool> alive = _alive;
  if (_deps.otherCallBusy && _deps.otherCallBusy()) {
    _requesting = true;
    const int64_t gen = _generation;
    bool go = false;
    std::exception_ptr failure;
    try {
      std::optional<bool> answer;
      // Without a confirmSwitch handler the answer stays empty, which counts as a no. The handler
      // is copied first, so that replacing the member while the question is open does not destroy
      // the one in use.
      if (auto ask = confirmSwitch) answer = co_await ask();
      if (alive.expired()) co_return;
      // The question may stay open for long, so the generation and busy() are looked at after it
      // and once more after the other call has ended.
      if (answer == true && _current(gen) && !busy()) {
        if (auto endCall = _deps.endCall) co_await endCall();
        if (alive.expired()) co_return;
        go = _current(gen) && !busy();
      }
    } catch (...) {
      // Held back until _requesting is cleared; thrown straight on, it would leave the flag set
      // and later joins would return at the top.
      failure = std::current_exception();
    }
    if (alive.expired()) co_return;
    _requesting = false;
    if (failure) std::rethrow_exception(failure);
    if (!go) co_return;
  }
  if (!_disposed && !busy()) co_await _join(std::move(chatId), std::move(forcedRoomId), std::move(ringTitle));
}

async::Task<void> RoomCalls::_join(std::optional<int64_t> chatId, std::optional<std::string> forcedRoomId,
                                   std::optional<std::string> ringTitle) {
  std::weak_ptr<bool> alive = _alive;
  // The finished call is cleared first, while its phase still says so; dismiss raises the
  // generation itself, and this join takes its own after that.
  if (_phase == RoomPhase::lost || _phase == RoomPhase::ended) dismiss();
  if (!guardedCall(_alive, kArea, _deps.stopVoiceChat)) co_return;
  const int64_t gen = ++_generation;
  std::optional<RoomBlock> block = chatId ? roomOfChat(*chatId) : std::nullopt;
  _chatId = chatId;
  // A room id passed in wins over the one in the chat's block.
  _forcedRoomId = forcedRoomId ? forcedRoomId : block ? std::optional<std::string>(block->roomId) : std::nullopt;
  // The first source that exists decides: the title passed in, the block's, the one remembered for
  // the chat. With none of them the title is cleared, so that an earlier call's does not stay.
  if (ringTitle) {
    _ringTitle = *ringTitle;
  } else if (block) {
    _ringTitle = block->title;
  } else if (auto title = chatId ? _chatTitles.find(*chatId) : _chatTitles.end(); title != _chatTitles.end()) {
    _ringTitle = title->second;
  } else {
    _ringTitle.clear();
  }
  _startedAt = block ? block->startedAt : std::nullopt;
  _reason.reset();
  _message.reset();
  _code.reset();
  _verifyIndexes.reset();
  _keyChangedName.reset();
  _micChosen = _connected = _keyReady = _micOn = _held = _loudspeaker = _keyRetry = _minimized = false;
  _roster.clear();
  _publicKeys.clear();
  _speakers.clear();
  _remoteMuted.clear();
  _silencedBlocked.clear();
  _heldRoster.reset();
  _reconnects = 0;
  _clearRing();
  _phase = RoomPhase::joining;
  _notify();

  // Until the media connection is attempted a failure is the server's or this device's; from then on
  // it is the connection's.
  bool connecting = false;
  std::exception_ptr failure;
  try {
    // connecting is handed over by reference, so that after an exception it still tells how far
    // the steps had got.
    co_await _joinSteps(gen, forcedRoomId, block, connecting);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure of a call that has been ended or replaced meanwhile must not overwrite the newer
  // state.
  if (alive.expired() || !failure || !_current(gen)) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    logLine(kArea, "the join was refused: " + std::to_string(e.status) + " " + e.code);
    if (connecting) {
      _spawn(_end(RoomPhase::lost, std::nullopt, "connect"));
    } else {
      std::optional<std::string> message;
      // The server's own text is passed on only for a refusal with not_allowed and only if it says
      // something; otherwise the reason derived from the code has to do.
      if (e.code == "not_allowed" && !blank(e.error)) message = e.error;
      _spawn(_end(RoomPhase::ended, roomEndReasonFor(e.code), e.code, message));
    }
  } catch (const std::exception& e) {
    logError(kArea, e);
    if (connecting) {
      _spawn(_end(RoomPhase::lost, std::nullopt, "connect"));
    } else {
      _spawn(_end(RoomPhase::ended, RoomEndReason::failed, "failed"));
    }
  }
}

async::Task<void> RoomCalls::_joinSteps(int64_t gen, std::optional<std::string> forcedRoomId,
                                        std::optional<RoomBlock> block, bool& connecting) {
  std::weak_ptr<bool> alive = _alive;
  // Asked after each await before members are used. The test of alive comes first, because
  // _current reads the object itself.
  auto stale = [&] { return alive.expired() || !_current(gen); };

  // The client is kept for later joins. After a failed load _client stays null, so the next join
  // tries again.
  if (_client == nullptr) {
    bool loaded = false;
    try {
      _client = &_deps.loadMediaClient();
      loaded = true;
    } catch (const std::exception& e) {
      logLine(kArea, std::string("the room media client could not be loaded: ") + e.what());
    }
    if (!loaded) {
      if (!_current(gen)) co_return;
      if (!guardedCall(_alive, kArea, _deps.onLibraryFailed)) co_return;
      co_await _end(RoomPhase::lost, std::nullopt, "livekit_unavailable");
      co_return;
    }
  }
  if (stale()) co_return;

  std::shared_ptr<const room_crypto::DeviceKeyPair> device = co_await _loadDeviceKey();
  if (stale()) co_return;
  const std::string publicKey = device->publicB64u();

  std::optional<std::string> roomId = forcedRoomId;
  // A block without a session does not name a room to join; the path below then asks the server
  // for a group call by the group's id.
  if (!roomId && block && block->session) roomId = block->roomId;
  Json answer;
  if (!roomId) {
    // Only a group chat can open a new room. The exception has the form of a server refusal, so
    // _join ends both the same way.
    if (!_chatId || !isGroupChat(*_chatId)) {
      throw ApiException(403, "", std::nullopt, false, false, "not_allowed");
    }
    // Undoes the numbering of group chats, where the chat id is -(kGroupChatBase + group id). With
    // a base of B, group 7 has chat id -(B + 7), and -(-(B + 7)) - B gives 7.
    const int64_t groupId = -*_chatId - kGroupChatBase;
    answer = co_await CallsApi::createGroupCall(*_deps.api, groupId, _deps.deviceId, publicKey);
  } else {
    answer = co_await CallsApi::joinCallRoom(*_deps.api, *roomId, _deps.deviceId, publicKey);
  }
  if (stale()) co_return;

  const Json& tokenValue = kit::memberOrNull(answer, "token");
  if (!tokenValue.is_string()) throw FormatError("the join answer has no token");
  const std::string token = tokenValue.get<std::string>();
  std::optional<std::string> tokenIdentity;
  try {
    // A token that names no readable identity is no failure yet; the identity given in the answer
    // can serve instead.
    tokenIdentity = room_crypto::RoomKeySession::identityFromToken(token);
  } catch (const std::exception&) {
  }
  std::optional<std::string> answerIdentity = kit::asString(kit::memberOrNull(answer, "identity"));
  // Compared only when both are known. A mismatch ends the join before any key session or
  // connection is made under the wrong identity.
  if (answerIdentity && tokenIdentity && *answerIdentity != *tokenIdentity) {
    co_await _end(RoomPhase::lost, std::nullopt, "identity_mismatch");
    co_return;
  }
  std::optional<std::string> identity = answerIdentity ? answerIdentity : tokenIdentity;
  if (!identity || !isParticipantIdentity(*identity)) {
    co_await _end(RoomPhase::lost, std::nullopt, "identity_mismatch");
    co_return;
  }
  _identity = identity;
  const Json& sessionValue = kit::memberOrNull(answer, "session");
  if (!sessionValue.is_string()) throw FormatError("the join answer has no session");
  _session = sessionValue.get<std::string>();
  // The chat's block may have arrived while the request ran. Its room id is kept so that rejoin
  // goes to the same room.
  if (!_forcedRoomId && _chatId) {
    if (std::optional<RoomBlock> now = roomOfChat(*_chatId)) _forcedRoomId = now->roomId;
  }
  if (!_startedAt) _startedAt = Instant(std::chrono::milliseconds(_deps.clock->wallMs()));
  const Json& key = kit::memberOrNull(answer, "key");
  // Anything but a key object with the mode "create" makes this device wait for a key instead of
  // making one.
  const bool create = kit::isObject(key) && kit::memberOrNull(key, "mode") == "create";

  auto call = std::make_unique<Call>(*_deps.clock);
  call->keys = _deps.makeKeys(KeyParams{*_session, *_identity, create ? room_crypto::KeyMode::create : room_crypto::KeyMode::wait, token});
  std::weak_ptr<bool> weak = _alive;
  LiveKitRoom::Callbacks callbacks;
  // These callbacks test _alive as well as the generation, because steps queued in the media room
  // can keep it alive longer than this object.
  callbacks.onReconnected = [this, weak, gen] {
    if (!weak.expired()) _restoreAfterReconnect(gen);
  };
  callbacks.onError = [this, weak, gen](const std::string& code) {
    if (!weak.expired()) _onMediaError(gen, code);
  };
  callbacks.onDisconnected = [this, weak, gen](const std::string& reason) {
    if (!weak.expired()) _onDisconnected(gen, reason);
  };
  // The media room holds the keys by reference, so they have to outlive it; _cleanup keeps to that
  // order.
  call->media = makeLiveKitRoom(*_client, *call->keys, *_deps.clock, std::move(callbacks));
  call->keyListener = call->keys->listen([this, weak, gen](const KeyClientEvent& event) {
    if (!weak.expired()) _onKeyEvent(gen, event);
  });
  // The stream listeners hold a plain pointer to this object. That holds because _cleanup and the
  // destructor disconnect them through mediaSubs.
  call->mediaSubs.push_back(call->media->activeSpeakers().listen([this, gen](const std::vector<std::string>& list) {
    if (!_current(gen)) return;
    std::set<std::string> now(list.begin(), list.end());
    if (now == _speakers) return;
    _speakers = std::move(now);
    _notify();
  }));
  call->mediaSubs.push_back(call->media->remoteMuted().listen([this, gen](const LiveKitRoom::RemoteMuted& muted) {
    if (!_current(gen) || muted == _remoteMuted) return;
    _remoteMuted = muted;
    _notify();
  }));
  // A mute by the server is taken over as this device's own choice and stays until setMuted(false)
  // is called; the server lifting it changes nothing here.
  call->mediaSubs.push_back(call->media->localMutedByServer().listen([this, gen](const bool& muted) {
    if (_current(gen) && muted) _spawn(setMuted(true));
  }));
  call->mediaSubs.push_back(call->media->connectionState().listen([this, gen](const std::string& state) {
    _onConnectionState(gen, state);
  }));
  _call = std::move(call);
  if (std::optional<Json> held = std::move(_heldRoster)) {
    // Moving out of an optional leaves it engaged, so it is emptied by hand. The held roster is
    // used only if it names the session just joined.
    _heldRoster.reset();
    if (kit::memberOrNull(*held, "session") == *_session) _onRoster(*held);
  }

  connecting = true;
  // Runs beside the connect, so that neither waits for the other. The values come in as arguments
  // and not as captures: the lambda is a temporary, and its captures would be gone when the
  // coroutine resumes after its first await.
  _spawn([](RoomCalls* self, std::weak_ptr<bool> a, int64_t g, RoomKeyAgreement* keys) -> async::Task<void> {
    bool failed = false;
    try {
      co_await keys->start();
    } catch (const std::exception& e) {
      if (!a.expired()) logError(kArea, e);
      failed = true;
    }
    if (failed && !a.expired() && self->_current(g)) co_await self->_end(RoomPhase::lost, std::nullopt, "keys");
  }(this, _alive, gen, _call->keys.get()));
  if (stale()) co_return;

  const Json& urlValue = kit::memberOrNull(answer, "url");
  // connecting is already true, so a malformed answer from here on ends the call as lost with the
  // code "connect", not as a refusal.
  if (!urlValue.is_string()) throw FormatError("the join answer has no media server address");
  std::optional<std::string> url = mediaServerAddress(urlValue.get<std::string>());
  if (!url) throw std::runtime_error("the media server address is not an encrypted one");
  const Json& iceValue = kit::memberOrNull(answer, "ice_servers");
  if (!iceValue.is_null() && !iceValue.is_array()) throw FormatError("the join answer's relay servers are not a list");
  std::vector<Json> iceServers;
  if (iceValue.is_array()) {
    for (const Json& item : iceValue) {
      if (kit::isObject(item)) iceServers.push_back(item);
    }
  }
  const Json& peopleValue = kit::memberOrNull(answer, "people");
  if (!peopleValue.is_null() && !peopleValue.is_number()) throw FormatError("the join answer's head count is no number");

  // A reference of its own, since an _end during the connect empties _call.
  std::shared_ptr<LiveKitRoom> media = _call->media;
  co_await media->connect(std::move(iceServers), token, *url);
  if (stale()) co_return;
  co_await _deps.devices->reapply();
  if (stale()) co_return;
  _connected = true;
  if (!_micChosen) {
    // A room that this device makes nine or more people strong is entered muted.
    const int64_t before = roomCount(peopleValue);
    // The count is of those already there. A negative one leaves the microphone off.
    _micOn = before >= 0 && before < kMicOnUpTo;
  }
  // The key may have become ready during the connect; _onKeyEvent then only noted it in _keyReady,
  // because _connected was still false.
  _phase = _keyReady ? RoomPhase::active : RoomPhase::waitingKey;
  co_await _pushMic(gen);
  if (stale()) co_return;
  // Started after the last await, so a join that went stale on the way has started neither of
  // them.
  _call->stopFollow = _deps.devices->follow();
  _call->ticketTimer.startPeriodic(kTicketPeriod, [this, gen] { _spawn(_refreshTicket(gen)); });
  _notify();
}

// The desktop keyring may never answer: a locked collection waits for a password prompt that no one
// sees, and a keyring daemon can hang. The join gives up on it in time and ends as a device failure.
async::Task<std::shared_ptr<const room_crypto::DeviceKeyPair>> RoomCalls::_loadDeviceKey() {
  using Pair = std::shared_ptr<const room_crypto::DeviceKeyPair>;
  // The timer and the store race for this one outcome. The load is a task of its own, so giving up
  // does not wait for it to return.
  async::Deferred<Pair> outcome;
  async::Timer limit(*_deps.clock);
  limit.start(kDeviceKeyLimit, [outcome]() mutable {
    outcome.reject(std::make_exception_ptr(std::runtime_error("the device key store did not answer in time")));
  });
  _spawn([](room_crypto::DeviceKeyStore* store, async::Deferred<Pair> out) -> async::Task<void> {
    try {
      out.resolve(co_await store->load());
    } catch (...) {
      out.reject(std::current_exception());
    }
  }(_deps.deviceKeys, outcome));
  co_return co_await outcome.wait();
}

async::Task<void> RoomCalls::_pushMic(int64_t gen) {
  if (!_current(gen)) co_return;
  // Turning on has to wait for the connection, turning off does not. The wish stays in _micOn, and
  // _joinSteps and _restoreDevices push it again once connected.
  if (_micOn && !_connected) co_return;
  if (!_call || !_call->media) co_return;
  std::shared_ptr<LiveKitRoom> media = _call->media;
  // A held call sends no sound but keeps the user's choice, so that it can be pushed again
  // afterwards.
  co_await media->setMicEnabled(_micOn && !_held);
}

// Events of the call.

void RoomCalls::_onKeyEvent(int64_t gen, const KeyClientEvent& event) {
  if (!_current(gen)) return;
  switch (event.kind) {
    case KeyClientEvent::Kind::retryNeeded:
      _keyRetry = true;
      _notify();
      return;
    case KeyClientEvent::Kind::verify:
      _verifyIndexes = event.indexes;
      _notify();
      return;
    case KeyClientEvent::Kind::micAllowed:
      _keyReady = event.allowed;
      if (event.allowed) _keyRetry = false;
      break;
    case KeyClientEvent::Kind::switched:
      break;
    default:
      return;
  }
  // During a join or a reconnect the phase is left alone; _joinSteps and _restoreDevices derive it
  // from _keyReady when they are through.
  if (_connected && _phase != RoomPhase::reconnecting) _phase = _keyReady ? RoomPhase::active : RoomPhase::waitingKey;
  // LiveKitRoom drops a request to turn on that comes before its key is committed, so the wish is
  // repeated after each switch and each permission.
  if (event.kind == KeyClientEvent::Kind::switched || event.allowed) _spawn(_pushMic(gen));
  _notify();
}

void RoomCalls::_onConnectionState(int64_t gen, const std::string& state) {
  // States that come during the join are passed over, because _joinSteps learns the result from
  // connect itself.
  if (!_current(gen) || _phase == RoomPhase::joining || !busy() || !_call) return;
  if (state == "reconnecting") {
    // The new count makes a restore begun before this loss stale, and clearing restorePending lets
    // the next return start a new one.
    ++_reconnects;
    _phase = RoomPhase::reconnecting;
    _connected = false;
    _call->restorePending = false;
    // The limit runs from the first loss: dropping out again before a restore succeeds does not
    // start it afresh.
    if (!_call->reconnectTimer.running()) {
      _call->reconnectTimer.start(kReconnectLimit, [this, gen] {
        if (_current(gen)) _spawn(_end(RoomPhase::lost, std::nullopt, "reconnect"));
      });
    }
    _notify();
  } else if (state == "connected") {
    if (_phase == RoomPhase::reconnecting || _call->restorePending) _restoreAfterReconnect(gen);
  }
}

void RoomCalls::_onMediaError(int64_t gen, const std::string& code) {
  if (!_current(gen)) return;
  // An error code alone does not end the call. Only a failed encryption step changes anything
  // else, namely the microphone.
  _code = code;
  if (code == "room_encryption") {
    _micOn = false;
    // Counts as a choice, so that a join still in progress does not turn the microphone on by
    // default afterwards.
    _micChosen = true;
    _spawn(_pushMic(gen));
  }
  _notify();
}

void RoomCalls::_onDisconnected(int64_t gen, const std::string& reason) {
  if (!_current(gen) || reason == "clientInitiated") return;
  if (reason == "participantRemoved") {
    _spawn(_end(RoomPhase::ended, RoomEndReason::removed, std::nullopt));
  } else if (reason == "duplicateIdentity") {
    _spawn(_end(RoomPhase::ended, RoomEndReason::movedDevice, std::nullopt));
  } else if (reason == "roomDeleted") {
    _spawn(_end(RoomPhase::ended, RoomEndReason::ended, std::nullopt));
  } else {
    // A reason not named above counts as a loss, not an end. During the join it gets the same code
    // as a failed connect.
    _spawn(_end(RoomPhase::lost, std::nullopt, _phase == RoomPhase::joining ? "connect" : "disconnected"));
  }
}

void RoomCalls::_restoreAfterReconnect(int64_t gen) {
  // One return can be announced twice, by the connection state and by the onReconnected callback.
  // restorePending lets the first start the restore and stays set until the next loss.
  if (!_current(gen) || !busy() || _phase == RoomPhase::joining || !_call || _call->restorePending) return;
  _call->restorePending = true;
  _spawn(_restoreDevices(gen, _reconnects));
}

async::Task<void> RoomCalls::_restoreDevices(int64_t gen, int reconnects) {
  std::weak_ptr<bool> alive = _alive;
  // Also stale when the connection was lost again: a restore begun at count 1 stops after its
  // await if a second loss has made it 2, and leaves the work to the restore that follows the next
  // return.
  auto stale = [&] { return alive.expired() || !_current(gen) || _reconnects != reconnects; };
  _connected = false;
  bool failed = false;
  try {
    co_await _deps.devices->reapply();
    if (stale()) co_return;
    _connected = true;
    // Stopped only after the devices are applied, so the limit covers that step as well as the
    // reconnect itself.
    if (_call) _call->reconnectTimer.stop();
    _phase = _keyReady ? RoomPhase::active : RoomPhase::waitingKey;
    co_await _pushMic(gen);
    if (stale()) co_return;
    _notify();
    if (!guardedCall(_alive, kArea, onRestored)) co_return;
  } catch (const std::exception& e) {
    logError(kArea, e);
    failed = true;
  }
  if (failed && !stale()) co_await _end(RoomPhase::lost, std::nullopt, "reconnect");
}

async::Task<void> RoomCalls::_refreshTicket(int64_t gen) {
  if (!_current(gen) || !_call || _call->ticketInFlight || !_deps.tickets) co_return;
  std::weak_ptr<bool> alive = _alive;
  // Keeps the next timer period from starting a second request while this one is still waiting.
  _call->ticketInFlight = true;
  std::optional<TurnTicket> ticket;
  try {
    ticket = co_await _deps.tickets->fresh();
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
  if (alive.expired() || !_current(gen) || !_call) co_return;
  // The ticket source may answer with one that is close to its end; a new one is then asked of the
  // server directly.
  if (ticket && _deps.tickets->left(*ticket) < kTicketRenewLeft) {
    try {
      ticket = co_await CallsApi::turnTicket(*_deps.api);
    } catch (const std::exception& e) {
      // The cached ticket still serves.
      logError(kArea, e);
    }
    if (alive.expired() || !_current(gen) || !_call) co_return;
  }
  // A ticket that has run out is not passed on; the room then keeps the servers it has.
  if (ticket && _deps.tickets->left(*ticket).count() > 0) _call->media->updateIceServers(ticket->iceServers);
  _call->ticketInFlight = false;
}

// The end.

async::Task<void> RoomCalls::_end(RoomPhase phase, std::optional<RoomEndReason> reason, std::optional<std::string> code,
                                  std::optional<std::string> message) {
  std::weak_ptr<bool> alive = _alive;
  // Raised before the wait, so that whatever the old call still reports is dropped. If another
  // join, end or dismissal begins during the clean-up, the comparison below fails and this end
  // writes nothing over the newer state.
  const int64_t gen = ++_generation;
  _clearRing();
  co_await _cleanup();
  if (alive.expired() || _disposed || gen != _generation) co_return;
  _phase = phase;
  _reason = reason;
  _code = std::move(code);
  _message = std::move(message);
  _keyReady = false;
  _micOn = false;
  _notify();
}

async::Task<void> RoomCalls::_cleanup() {
  _connected = false;
  _held = false;
  _heldRoster.reset();
  // Taken out of the member before the first await: a second clean-up finds nothing to do, and a
  // new join can fill _call while this one is still leaving.
  std::unique_ptr<Call> call = std::move(_call);
  if (!call) co_return;
  call->reconnectTimer.stop();
  call->ticketTimer.stop();
  if (call->stopFollow) (void)guardedCall(_alive, kArea, std::move(call->stopFollow));
  // Detached before leave, so that the closing connection does not come back as events of the
  // call.
  for (sigc::connection& c : call->mediaSubs) c.disconnect();
  if (call->keyListener && call->keys) call->keys->unlisten(*call->keyListener);
  // The key agreement outlives the media connection, which holds it until it has left.
  std::unique_ptr<RoomKeyAgreement> keys = std::move(call->keys);
  std::shared_ptr<LiveKitRoom> media = std::move(call->media);
  call.reset();
  if (media) {
    try {
      co_await media->leave();
    } catch (const std::exception& e) {
      // The room is over on this device whatever the media service heard.
      logError(kArea, e);
    }
  }
  // Released before the keys, to which LiveKitRoom holds only a plain reference. leave has waited
  // for its queue by then.
  media.reset();
  if (keys) keys->dispose();
}

}  // namespace plimo::rooms
