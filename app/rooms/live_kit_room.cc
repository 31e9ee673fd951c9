/*
 * Ties the key agreement of one joined session to its media room: key events, room events and the
 * caller's requests become jobs on a serial queue, which load keys, choose the sending index,
 * subscribe to audio and set the microphone. connect makes the key provider and the room, replays
 * key events that came earlier, lets the queue drain, connects, and then queues a pass over the
 * participants already present. The jobs share the applied epoch, the microphone flags and the set
 * of publications already handled. leave sets the closed flag first, which turns jobs still queued
 * into no-ops, and drains the queue before it tears the room down.
 */
#include "app/rooms/live_kit_room.h"

#include <stdexcept>

#include "app/async/task.h"
#include "app/calls/ice_config.h"
#include "app/kit/log.h"
#include "app/records/room_phase.h"
#include "plimo_room_crypto/bytes.h"

namespace plimo::rooms {

namespace {

constexpr std::string_view kArea = "rooms";

using room_crypto::KeyClientEvent;
using room_crypto::KeyPhase;
using room_crypto::RoomKey;
using Self = std::shared_ptr<LiveKitRoom>;

}  // namespace

LiveKitRoom::LiveKitRoom(RoomMediaClient& client, RoomKeys& keys, async::Clock& clock, Callbacks callbacks)
    : _client(client), _keys(keys), _clock(clock), _callbacks(std::move(callbacks)), _identity(keys.identity()) {}

// Covers an object dropped without leave; after a leave the listener id, the room and the provider
// are empty and each branch is skipped. The listener comes off before the room is disposed, so
// that disposing cannot call back into an object being destroyed.
LiveKitRoom::~LiveKitRoom() {
  if (_keyEvents) _keys.unlisten(*_keyEvents);
  if (_room) {
    _room->setListener(nullptr);
    _room->dispose();
  }
  if (_provider) _provider->dispose();
}

// Separate from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The listener holds a weak pointer, so the key session does not keep the room
// alive. A second call, or one after leave, does nothing.
void LiveKitRoom::attach() {
  if (_keyEvents || _closed) return;
  std::weak_ptr<LiveKitRoom> weak = weak_from_this();
  _keyEvents = _keys.listen([weak](const KeyClientEvent& event) {
    if (Self self = weak.lock()) self->_onKeyEvent(event);
  });
}

std::shared_ptr<LiveKitRoom> makeLiveKitRoom(RoomMediaClient& client, RoomKeys& keys, async::Clock& clock,
                                             LiveKitRoom::Callbacks callbacks) {
  auto room = std::make_shared<LiveKitRoom>(client, keys, clock, std::move(callbacks));
  room->attach();
  return room;
}

// The serial queue.

async::Task<void> LiveKitRoom::_queue(Job job) {
  // This pointer lives in the coroutine frame and the lambda holds another, so the object stays
  // until the job has ended even if the caller drops its own reference meanwhile.
  Self self = shared_from_this();
  co_await _tail.pushSettled([self, job]() { return _runJob(self, job); });
}

// The closed flag is read when the job's turn comes, not when it is queued, so work left over at
// leave is skipped. A job's exception stops here: whoever awaited _queue does not see it and
// learns of the failure through onError or failed().
async::Task<void> LiveKitRoom::_runJob(Self self, Job job) {
  if (self->_closed) co_return;
  bool failed = false;
  try {
    co_await job(self);
  } catch (const std::exception& e) {
    logError(kArea, e);
    failed = true;
  } catch (...) {
    failed = true;
  }
  if (!failed || self->_closed) co_return;
  // The room's encryption can no longer be trusted: the microphone goes off for good.
  self->_failed = true;
  // A later micAllowed event can set this flag again. What keeps _committed false from now on is
  // _failed, which nothing in this class resets.
  self->_micAllowed = false;
  if (std::shared_ptr<MediaRoom> room = self->_room) {
    try {
      co_await room->setMicrophoneEnabled(false);
    } catch (...) {
      logLine(kArea, "could not turn the microphone off after a failed step");
    }
  }
  // Asked again because leave may have begun during the await above; a closed room reports
  // nothing.
  if (!self->_closed) self->_report("room_encryption");
}

// The callback may drop the last outside reference to the room, so a local one holds it until the
// call returns. A std::exception from the callback is logged and goes no further; otherwise it
// would make the job that reports count as failed.
void LiveKitRoom::_report(const std::string& code) {
  if (!_callbacks.onError) return;
  Self keep = shared_from_this();
  try {
    _callbacks.onError(code);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

// Keys.

void LiveKitRoom::_onKeyEvent(const KeyClientEvent& event) {
  if (_closed) return;
  // These four kinds bear on the frame encryption or the microphone. Others, such as verify and
  // retryNeeded, are dropped before they reach the queue.
  switch (event.kind) {
    case KeyClientEvent::Kind::micAllowed:
    case KeyClientEvent::Kind::drop:
    case KeyClientEvent::Kind::switched:
    case KeyClientEvent::Kind::load:
      break;
    default:
      return;
  }
  // Until _connect has made the provider there is nothing to load keys into, so the events wait
  // here in the order they came.
  if (!_provider) {
    _earlyKeyEvents.push_back(event);
    return;
  }
  async::spawn(_queue([event](Self s) { return _applyKeyEvent(std::move(s), event); }), kArea);
}

// Takes the event by value: it runs later, on the queue, when the reference the listener was given
// may be gone.
async::Task<void> LiveKitRoom::_applyKeyEvent(Self self, KeyClientEvent event) {
  switch (event.kind) {
    case KeyClientEvent::Kind::load:
      if (event.key) co_await _load(self, *event.key, event.identities);
      break;
    case KeyClientEvent::Kind::switched:
      co_await _switchTo(self, event.epoch);
      break;
    case KeyClientEvent::Kind::micAllowed:
      // The session's permission is one condition of several; _updateMic still asks for the ready
      // phase, the applied epoch and the user's wish.
      self->_micAllowed = event.allowed;
      co_await _updateMic(self);
      break;
    default:
      // A dropped key stays in the client's ring until its slot is reused.
      break;
  }
}

// The order matters. The key is first loaded for the own and the remote identities, then the epoch
// counts as applied, then the sender moves to the new index, and the microphone is looked at last.
// Moving the index before the load would point outgoing frames at a slot that does not hold this
// epoch's key yet.
async::Task<void> LiveKitRoom::_switchTo(Self self, uint32_t epoch) {
  std::optional<RoomKey> key = self->_keys.keyForEpoch(epoch);
  // With no key to be had for the epoch, the applied epoch and the microphone stay as they were.
  if (!key) co_return;
  std::vector<std::string> identities{self->_identity};
  for (std::string& identity : self->_remoteIdentities()) identities.push_back(std::move(identity));
  co_await _load(self, *key, identities);
  self->_appliedEpoch = epoch;
  self->_micAllowed = true;
  // Before the room has its encryption there is no index to set; _synchronize sets it from the
  // provider after the connect.
  if (std::shared_ptr<MediaRoom> room = self->_room; room && room->hasEncryption()) {
    co_await room->setKeyIndex(keyIndexFor(epoch));
  }
  co_await _updateMic(self);
}

// Puts one key into the slot of its epoch for each identity named. Repeated identities are
// skipped: a list of a, b, a leads to two setKey calls.
async::Task<void> LiveKitRoom::_load(Self self, RoomKey key, std::vector<std::string> identities) {
  const std::string text = room_crypto::b64u(key.bytes());
  std::set<std::string> done;
  for (const std::string& identity : identities) {
    if (!done.insert(identity).second) continue;
    std::shared_ptr<RoomKeyProvider> provider = self->_provider;
    // Looked at in every round, because leave may have closed the room during the previous setKey;
    // the remaining identities are then left out.
    if (!provider || self->_closed) co_return;
    co_await provider->setKey(identity, keyIndexFor(key.epoch()), text);
  }
}

// True when the epoch applied here is the one the session is at; an applied epoch of 0 means none
// was applied yet. With epoch 3 applied and the session already at 4 the answer is false until
// _switchTo has applied 4, and an _updateMic that runs in between turns the microphone off.
bool LiveKitRoom::_committed() const {
  return !_failed && _micAllowed && _appliedEpoch > 0 && _appliedEpoch == _keys.epoch() &&
         _keys.currentKey().has_value();
}

// Works out the state from all conditions instead of toggling it, so it can be called after a
// change to any of them. Without a local participant it does nothing; _synchronize calls it again
// after the connect.
async::Task<void> LiveKitRoom::_updateMic(Self self) {
  std::shared_ptr<MediaRoom> room = self->_room;
  if (!room || !room->hasLocalParticipant()) co_return;
  const bool on = self->_keys.phase() == KeyPhase::ready && self->_committed() && self->_micWanted;
  co_await room->setMicrophoneEnabled(on);
}

// Public operations.

async::Task<void> LiveKitRoom::setMicEnabled(bool on) {
  if (_closed) co_return;
  Self self = shared_from_this();
  // The wish is stored inside the job, so it keeps its place behind key steps queued earlier: a
  // switch that is waiting is applied before the check below reads the epoch. Turning off passes
  // in any key state.
  co_await _queue([on](Self s) -> async::Task<void> {
    // Turning on before the key is committed is dropped; the controller asks again when it is.
    if (on && (s->_keys.phase() != KeyPhase::ready || !s->_committed())) co_return;
    s->_micWanted = on;
    co_await _updateMic(s);
  });
}

async::Task<void> LiveKitRoom::setSilenced(std::string identity, bool silenced) {
  if (_closed) co_return;
  Self self = shared_from_this();
  // Recorded at once, outside the queue, so that a _subscribe now waiting for its subscription
  // finds the mark when it resumes. The job below then applies the change to the audio
  // publications that exist already.
  if (silenced) {
    _silenced.insert(identity);
  } else {
    _silenced.erase(identity);
  }
  co_await _queue([identity, silenced](Self s) -> async::Task<void> {
    std::shared_ptr<MediaRoom> room = s->_room;
    if (!room) co_return;
    for (const std::shared_ptr<MediaParticipant>& participant : room->remoteParticipants()) {
      if (participant->identity() != identity) continue;
      for (const std::shared_ptr<MediaPublication>& publication : participant->publications()) {
        if (publication->kind() == TrackKind::audio) co_await publication->setEnabled(!silenced);
      }
    }
  });
}

// Replaces only the servers within the room's connect options and keeps the others as they are.
// Before connect has made the room, and after leave, the call has no effect.
void LiveKitRoom::updateIceServers(const std::vector<Json>& iceServers) {
  if (_closed || !_room) return;
  ConnectOptions options = _room->connectOptions();
  options.iceServers = nativeIce(iceServers);
  _room->setConnectOptions(std::move(options));
}

async::Task<void> LiveKitRoom::connect(std::vector<Json> iceServers, std::string token, std::string url) {
  if (_closed || _connectStarted || _room) throw std::logic_error(kConnectStateError);
  // Set before the first suspension, so a second connect throws even while the first is still
  // waiting and _room is empty.
  _connectStarted = true;
  Self self = shared_from_this();
  co_await _connect(std::move(iceServers), std::move(token), std::move(url));
}

async::Task<void> LiveKitRoom::_connect(std::vector<Json> iceServers, std::string token, std::string url) {
  Self self = shared_from_this();
  _client.setManualAudioSession();
  const KeyProviderOptions options;  // per-participant keys, no ratchet, no failure limit, 16 slots
  std::shared_ptr<FrameKeyProvider> native = co_await _client.createKeyProvider(options);
  std::weak_ptr<LiveKitRoom> weak = self;
  // The provider reads the applied epoch through a weak pointer, because this object owns the
  // provider and a strong one would make a cycle. Once the object is gone the answer is 0.
  auto provider = std::make_shared<RoomKeyProvider>(native, options, _identity, [weak]() -> uint32_t {
    Self s = weak.lock();
    return s ? s->_appliedEpoch : 0;
  });
  // leave may have run while the key provider was being created. It could not know of this one, so
  // it is disposed here and no room is made.
  if (_closed) {
    native->dispose();
    co_return;
  }
  _provider = provider;
  MediaRoomOptions roomOptions;
  roomOptions.keys = _provider;
  _room = _client.createRoom(roomOptions);
  _room->setListener(this);
  std::vector<KeyClientEvent> early = std::move(_earlyKeyEvents);
  _earlyKeyEvents.clear();
  for (KeyClientEvent& event : early) {
    async::spawn(_queue([event](Self s) { return _applyKeyEvent(std::move(s), event); }), kArea);
  }
  // Covers a key already in force when connect is called, whether or not its events were among the
  // early ones. A key the replay has loaded goes into the same slot again.
  if (std::optional<RoomKey> key = _keys.currentKey()) {
    async::spawn(_queue([key = *key](Self s) -> async::Task<void> {
                   co_await _load(s, key, {s->_identity});
                   co_await _switchTo(s, key.epoch());
                 }),
                 kArea);
  }
  _state("connecting");
  // Lets the queued key steps finish, so that a key already known is loaded and its epoch applied
  // before the connection is opened.
  co_await _tail.idle();
  if (_closed) co_return;
  ConnectOptions connectOptions;
  // _subscribe asks for each track itself once it has seen that the track is encrypted; automatic
  // subscription would go past that check.
  connectOptions.autoSubscribe = false;
  connectOptions.iceServers = nativeIce(iceServers);
  std::shared_ptr<MediaRoom> room = _room;
  std::exception_ptr failure;
  try {
    co_await room->connect(url, token, connectOptions);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Left meanwhile: the caller asked for the end, so the connect ends quietly.
    const bool leftMeanwhile = _closed;
    // leave returns at once if the room is closed already and otherwise cleans up. Its own failure
    // is only logged, so that the caller gets the reason why the connect failed.
    try {
      co_await leave();
    } catch (const std::exception& e) {
      logError(kArea, e);
    }
    if (leftMeanwhile) co_return;
    std::rethrow_exception(failure);
  }
  if (_closed) co_return;
  co_await _queue([](Self s) { return _synchronize(std::move(s)); });
}

async::Task<void> LiveKitRoom::leave() {
  if (_closed) co_return;
  Self self = shared_from_this();
  // Set before the first await: a second leave returns at once, later key and room events are
  // ignored, and jobs still queued end without acting.
  _closed = true;
  if (_keyEvents) {
    _keys.unlisten(*_keyEvents);
    _keyEvents.reset();
  }
  _earlyKeyEvents.clear();
  _keys.dispose();
  // The job in progress may hold the room across an await, so the room is taken down only when the
  // queue is idle.
  co_await _tail.idle();
  std::shared_ptr<MediaRoom> room = _room;
  if (room) room->setListener(nullptr);
  // A failure is kept until the end, so that a failed disconnect still disposes the room and the
  // provider and closes the four streams.
  std::exception_ptr failure;
  if (room) {
    try {
      co_await room->setMicrophoneEnabled(false);
      co_await room->disconnect();
    } catch (...) {
      failure = std::current_exception();
    }
    room->dispose();
  }
  if (_provider) _provider->dispose();
  _room.reset();
  _provider.reset();
  _activeSpeakers.close();
  _connectionState.close();
  _remoteMuted.close();
  _localMutedByServer.close();
  _silenced.clear();
  if (failure) std::rethrow_exception(failure);
}

// Participants and publications.

std::vector<std::string> LiveKitRoom::_remoteIdentities() const {
  std::vector<std::string> identities;
  if (!_room) return identities;
  for (const std::shared_ptr<MediaParticipant>& participant : _room->remoteParticipants()) {
    identities.push_back(participant->identity());
  }
  return identities;
}

// Compares the publication object, not just its track sid: an object replaced by a newer one, or
// one whose participant has left, is no longer current. Jobs need this because the room can change
// between queueing and running.
bool LiveKitRoom::_isCurrent(const std::shared_ptr<MediaPublication>& publication) const {
  if (_closed || !_room) return false;
  for (const std::shared_ptr<MediaParticipant>& participant : _room->remoteParticipants()) {
    if (participant->identity() == publication->participantIdentity()) {
      return participant->publication(publication->trackSid()) == publication;
    }
  }
  return false;
}

// The same publication can arrive from its publish event, from its participant's arrival and from
// _synchronize; _seen lets the first one act. The mute marks go out in every case, also for
// publications that are passed over.
async::Task<void> LiveKitRoom::_subscribe(Self self, std::shared_ptr<MediaPublication> publication) {
  if (publication->kind() == TrackKind::audio && self->_isCurrent(publication) && !self->_seen.contains(publication)) {
    // Entered before the encryption check, so a clear track is reported from here once and not
    // again on each reconnect. The set holds weak pointers and so does not keep publications
    // alive.
    self->_seen.insert(publication);
    std::optional<FrameEncryption> encryption = publication->encryption();
    if (!encryption || *encryption == FrameEncryption::none) {
      self->_report("unencrypted_track");
    } else {
      co_await publication->setSubscribed(true);
      // Checked again after the await: the track may have been withdrawn, and a silence asked for
      // meanwhile has to reach the new subscription.
      if (self->_isCurrent(publication) && self->_silenced.contains(publication->participantIdentity())) {
        co_await publication->setEnabled(false);
      }
    }
  }
  self->_emitRemoteMuted();
}

async::Task<void> LiveKitRoom::_synchronize(Self self) {
  std::shared_ptr<MediaRoom> room = self->_room;
  if (!room) co_return;
  // A list of its own, since participants may come and go while the loop is suspended.
  const std::vector<std::shared_ptr<MediaParticipant>> participants = room->remoteParticipants();
  for (const std::shared_ptr<MediaParticipant>& participant : participants) {
    // Read anew for each participant, because the session may move to another key during the
    // awaits. The key goes in before the tracks are subscribed, so that the first frames find it.
    if (std::optional<RoomKey> key = self->_keys.currentKey()) co_await _load(self, *key, {participant->identity()});
    for (const std::shared_ptr<MediaPublication>& publication : participant->publications()) {
      co_await _subscribe(self, publication);
    }
  }
  // The own frames go out under the index the key provider answers for the own identity.
  if (self->_appliedEpoch > 0 && self->_room && self->_room->hasEncryption() && self->_provider) {
    co_await room->setKeyIndex(self->_provider->latestKeyIndex(self->_identity));
  }
  co_await _updateMic(self);
}

// Sends the whole map, not a change. One unmuted audio track is enough to count as not muted; a
// participant without audio tracks counts as muted. With a muted and an unmuted audio track the
// mark is false.
void LiveKitRoom::_emitRemoteMuted() {
  if (_closed) return;
  RemoteMuted muted;
  if (_room) {
    for (const std::shared_ptr<MediaParticipant>& participant : _room->remoteParticipants()) {
      bool speaking = false;
      for (const std::shared_ptr<MediaPublication>& publication : participant->publications()) {
        if (publication->kind() == TrackKind::audio && !publication->muted()) speaking = true;
      }
      muted[participant->identity()] = !speaking;
    }
  }
  _remoteMuted.add(muted);
}

void LiveKitRoom::_state(const std::string& text) {
  if (_closed) return;
  _connectionState.add(text);
  _emitRemoteMuted();
}

// Room events.

void LiveKitRoom::onConnected() { _state("connected"); }

void LiveKitRoom::onReconnecting() { _state("reconnecting"); }

void LiveKitRoom::onReconnected() {
  if (_closed) return;
  // A state listener or the callback may drop the last reference or call leave. This pointer
  // covers the first case, the second look at _closed the other.
  Self keep = shared_from_this();
  _state("connected");
  if (_callbacks.onReconnected) {
    try {
      _callbacks.onReconnected();
    } catch (const std::exception& e) {
      logError(kArea, e);
    }
  }
  if (_closed) return;
  // People and tracks may have changed while the connection was down, so the pass of the first
  // connect runs again.
  async::spawn(_queue([](Self s) { return _synchronize(std::move(s)); }), kArea);
}

void LiveKitRoom::onDisconnected(const std::string& reason) {
  if (_closed) return;
  Self keep = shared_from_this();
  _state("disconnected");
  if (_callbacks.onDisconnected) {
    try {
      _callbacks.onDisconnected(reason);
    } catch (const std::exception& e) {
      logError(kArea, e);
    }
  }
}

void LiveKitRoom::onActiveSpeakers(const std::vector<std::string>& identities) {
  if (!_closed) _activeSpeakers.add(identities);
}

void LiveKitRoom::onParticipantConnected(std::shared_ptr<MediaParticipant> participant) {
  if (_closed) return;
  async::spawn(_queue([participant](Self s) -> async::Task<void> {
                 // The newcomer's frames need the key in force before its audio is taken up.
                 if (std::optional<RoomKey> key = s->_keys.currentKey()) {
                   co_await _load(s, *key, {participant->identity()});
                 }
                 // Read when the job runs. Publications withdrawn by then are turned away by
                 // _isCurrent inside _subscribe.
                 for (const std::shared_ptr<MediaPublication>& publication : participant->publications()) {
                   co_await _subscribe(s, publication);
                 }
                 s->_emitRemoteMuted();
               }),
               kArea);
}

void LiveKitRoom::onParticipantDisconnected(const std::string&) { _emitRemoteMuted(); }

void LiveKitRoom::onTrackUnpublished(std::shared_ptr<MediaPublication>) { _emitRemoteMuted(); }

void LiveKitRoom::onTrackPublished(std::shared_ptr<MediaPublication> publication) {
  if (_closed) return;
  async::spawn(_queue([publication](Self s) { return _subscribe(std::move(s), publication); }), kArea);
}

void LiveKitRoom::onTrackMuted(std::shared_ptr<MediaPublication> publication, bool local) {
  _emitRemoteMuted();
  // A local mute counts as the server's only while this device wants the microphone on and the key
  // is committed. With either missing, a muted microphone is what _updateMic asks for itself.
  if (!_closed && local && publication->source() == TrackSource::microphone && _micWanted && _committed()) {
    _localMutedByServer.add(true);
  }
}

void LiveKitRoom::onTrackUnmuted(std::shared_ptr<MediaPublication> publication, bool local) {
  _emitRemoteMuted();
  if (!_closed && local && publication->source() == TrackSource::microphone) _localMutedByServer.add(false);
}

void LiveKitRoom::onTrackSubscribed(std::shared_ptr<MediaPublication> publication) {
  if (_closed) return;
  // Asked again now that the track has arrived: the check in _subscribe saw only what the
  // publication said before subscribing. A missing value counts as clear.
  std::optional<FrameEncryption> encryption = publication->encryption();
  if (encryption && *encryption != FrameEncryption::none) return;
  // Clear audio is never played.
  publication->disableTrack();
  _report("unencrypted_track");
  if (_closed) return;
  // The track was disabled at once above; unsubscribing and stopping it have to be awaited and so
  // take their turn in the queue.
  async::spawn(_queue([publication](Self) -> async::Task<void> {
                 co_await publication->setSubscribed(false);
                 co_await publication->stopTrack();
               }),
               kArea);
}

void LiveKitRoom::onEncryptionState(const std::string&, EncryptionState state) {
  if (_closed || (state != EncryptionState::missingKey && state != EncryptionState::decryptionFailed)) return;
  // Every undecryptable frame reports; with no failure limit that is dozens a second per speaker,
  // so the key is asked for at most once a second per epoch.
  const uint32_t epoch = _keys.epoch();
  const int64_t now = _clock.monotonicMs();
  // With a gap of 1000 ms, a report at 5000 asks for the key, one at 5900 in the same epoch is
  // dropped, and one at 6000 asks again. A new epoch asks at once, because the stored one no
  // longer matches.
  if (_invalidKeyEpoch == epoch && now - _invalidKeyAtMs < kInvalidKeyGapMs) return;
  _invalidKeyEpoch = epoch;
  _invalidKeyAtMs = now;
  _keys.onInvalidKey();
}

// ICE servers.

std::vector<MediaIceServer> LiveKitRoom::nativeIce(const std::vector<Json>& iceServers) {
  std::vector<Json> objects;
  for (const Json& item : iceServers) {
    if (kit::isObject(item)) objects.push_back(item);
  }
  std::vector<MediaIceServer> servers;
  for (const Json& item : calls::nativeIceServers(objects, "linux", [](std::string_view line) { logLine(kArea, line); })) {
    if (!kit::isObject(item)) continue;
    MediaIceServer server;
    const Json& urls = kit::memberOrNull(item, "urls");
    // One string or a list of them is accepted, and list items that are not strings are skipped: a
    // list of one string and one number gives one address.
    if (urls.is_string()) {
      server.urls.push_back(urls.get<std::string>());
    } else if (urls.is_array()) {
      for (const Json& url : urls) {
        if (url.is_string()) server.urls.push_back(url.get<std::string>());
      }
    }
    // An entry without an address (one that names it under "url" only) gives the client nothing.
    if (server.urls.empty()) continue;
    server.username = kit::stringOr(item, "username");
    server.credential = kit::stringOr(item, "credential");
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace plimo::rooms
