/*
 * Runs an audio room by joining two halves: a signalling client, which talks to the server and
 * keeps the room model, and a transport, which carries the audio connections. The room is the
 * listener of both: it passes offers, answers and candidates between them and turns model changes
 * into events for its own listener. connect() builds both halves once and _close() ends them for
 * good, after which _closed turns late callbacks away. Publisher offers go out one at a time, and
 * remote candidates and audio tracks are held until what they depend on has arrived.
 */
#include "app/room_media/native_media_room.h"

#include <stdexcept>

#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/rooms/media_address.h"
#include "app/rooms/room_key_provider.h"

namespace plimo::room_media {
namespace {

constexpr std::string_view kArea = "room-media";

PeerSide sideOf(PeerRole role) { return role == PeerRole::publisher ? PeerSide::publisher : PeerSide::subscriber; }
PeerRole roleOf(PeerSide side) { return side == PeerSide::publisher ? PeerRole::publisher : PeerRole::subscriber; }

// Writes a candidate with the member names that browsers use for an ICE candidate, the same ones
// candidateOf reads back.
std::string candidateInit(const IceCandidate& candidate) {
  Json init = Json::object();
  init["candidate"] = candidate.candidate;
  init["sdpMid"] = candidate.sdpMid;
  init["sdpMLineIndex"] = candidate.sdpMLineIndex;
  return init.dump();
}

std::optional<IceCandidate> candidateOf(const std::string& text) {
  // Parsing with exceptions off gives a discarded value for malformed text, which the object test
  // below then turns into none.
  Json init = Json::parse(text, nullptr, false);
  if (!kit::isObject(init)) return std::nullopt;
  IceCandidate candidate;
  candidate.candidate = kit::stringOr(init, "candidate");
  candidate.sdpMid = kit::stringOr(init, "sdpMid");
  const Json& index = kit::memberOrNull(init, "sdpMLineIndex");
  if (index.is_number_integer()) candidate.sdpMLineIndex = index.get<int>();
  // An empty candidate string marks the end of the candidates rather than an address, so there is
  // nothing to apply.
  if (candidate.candidate.empty()) return std::nullopt;
  return candidate;
}

}  // namespace

// ---- Publications and participants --------------------------------------------------------------

async::Task<void> NativePublication::setSubscribed(bool subscribed) {
  // The room is held weakly, so a publication that outlives it does nothing here. Comparing with
  // _subscribed keeps a repeated call from sending the same request twice.
  if (std::shared_ptr<NativeMediaRoom> room = _room.lock(); room && _subscribed != subscribed) {
    _subscribed = subscribed;
    room->subscribe(*this, subscribed);
  }
  co_return;
}

// Reception is switched for the whole participant, not for this track alone: the transport is
// given the identity and not the track's sid.
async::Task<void> NativePublication::setEnabled(bool enabled) {
  if (std::shared_ptr<NativeMediaRoom> room = _room.lock()) room->enableReception(_info.participantIdentity, enabled);
  co_return;
}

void NativePublication::disableTrack() {
  if (std::shared_ptr<NativeMediaRoom> room = _room.lock()) room->enableReception(_info.participantIdentity, false);
}

// Stopping a remote track means giving up its subscription; setSubscribed(true) can ask for it
// again, since _subscribed is cleared here.
async::Task<void> NativePublication::stopTrack() {
  if (std::shared_ptr<NativeMediaRoom> room = _room.lock(); room && _subscribed) {
    _subscribed = false;
    room->subscribe(*this, false);
  }
  co_return;
}

std::vector<std::shared_ptr<rooms::MediaPublication>> NativeParticipant::publications() const {
  std::vector<std::shared_ptr<rooms::MediaPublication>> list;
  for (const auto& [sid, publication] : _tracks) list.push_back(publication);
  return list;
}

std::shared_ptr<rooms::MediaPublication> NativeParticipant::publication(const std::string& trackSid) const {
  auto found = _tracks.find(trackSid);
  return found == _tracks.end() ? nullptr : found->second;
}

// ---- The room -----------------------------------------------------------------------------------

NativeMediaRoom::NativeMediaRoom(MediaRoomSettings settings, rooms::MediaRoomOptions options,
                                 std::shared_ptr<FrameKeyStore> keys)
    : _settings(std::move(settings)), _roomOptions(std::move(options)), _keys(std::move(keys)) {
  // Settings left empty get the real clock and the transport from the loaded media module; those
  // the caller supplied are kept.
  if (_settings.clock == nullptr) _settings.clock = &async::Clock::real();
  if (!_settings.makeTransport) {
    _settings.makeTransport = [](const RoomTransportOptions& o, std::shared_ptr<FrameKeyStore> k) {
      return loadRoomTransport(o, std::move(k));
    };
  }
}

NativeMediaRoom::~NativeMediaRoom() {
  *_alive = false;
  // Dropped before closing, so nothing that the teardown sets off can reach the listener.
  _listener = nullptr;
  _close();
}

// Calls the listener unless the room is closed or has none. A standard exception from the listener
// is logged and stops here, so it cannot cut short the signalling or transport callback that led
// to the event.
template <typename F>
void NativeMediaRoom::_emit(F&& call) {
  if (_closed || _listener == nullptr) return;
  try {
    call(*_listener);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

async::Task<void> NativeMediaRoom::connect(std::string url, std::string token, rooms::ConnectOptions options) {
  // A room connects once. _signal stays set until _close(), so a second call fails even while the
  // first is still waiting.
  if (_closed || _signal) throw SignalError("the room was already connected or closed");
  // Keeps the room alive across the wait below, even if the caller drops its last pointer
  // meanwhile.
  std::shared_ptr<NativeMediaRoom> self = shared_from_this();
  _options = options;
  RoomTransportOptions transportOptions;
  transportOptions.iceServers = options.iceServers;
  // A media server on this machine is reached over the loopback interface only.
  transportOptions.loopbackOnly = rooms::onLoopbackHost(url);
  transportOptions.echoCancellation = _roomOptions.echoCancellation;
  transportOptions.noiseSuppression = _roomOptions.noiseSuppression;
  transportOptions.autoGainControl = _roomOptions.autoGainControl;
  transportOptions.dtx = _roomOptions.dtx;
  // Runs after the options are filled in, so it can override each of them; relayOnly is therefore
  // read only afterwards.
  if (_settings.tuneTransport) _settings.tuneTransport(transportOptions);
  _relayOnly = transportOptions.relayOnly;
  _transport = _settings.makeTransport(transportOptions, _keys);
  _transport->setListener(static_cast<RoomTransportListener*>(this));
  _appliedIce = transportOptions.iceServers;
  // A key index chosen before the transport existed was remembered by setKeyIndex and takes effect
  // now.
  if (_keyIndex) _transport->setKeyIndex(*_keyIndex);

  SignalSettings signalSettings{.clock = *_settings.clock, .connect = {}};
  if (_settings.resumeAttempts) signalSettings.resumeAttempts = *_settings.resumeAttempts;
  _signal = std::make_unique<SignalClient>(std::move(signalSettings), static_cast<SignalListener*>(this),
                                           static_cast<RoomModelListener*>(this), static_cast<SignalEvents*>(this));
  // The service's own options: no automatic subscription, whatever the caller asked.
  options.autoSubscribe = false;
  co_await _signal->connect(std::move(url), std::move(token), std::move(options));
  // The room may have been closed during the wait. _close() resets _signal, so reading the model
  // below would then use a null pointer.
  if (_closed) co_return;
  const RoomModel& model = _signal->model();
  // The local identity is read from the model after the join, so the transport cannot be given it
  // any earlier.
  _transport->setLocalIdentity(model.local().identity);
  // Participants already in the model are entered before onConnected, so the listener finds them
  // in remoteParticipants() when that event arrives.
  for (const auto& [sid, participant] : model.remotes()) _participantFor(participant);
  _emit([](rooms::MediaRoomListener& l) { l.onConnected(); });
}

// Leaving from this side gives the listener no onDisconnected, because that handler returns as
// soon as _closed is set.
async::Task<void> NativeMediaRoom::disconnect() {
  _close();
  co_return;
}

void NativeMediaRoom::dispose() {
  _listener = nullptr;
  _close();
}

void NativeMediaRoom::_close() {
  if (_closed) return;
  // Set before the teardown, since handlers and pending callbacks test it: closing twice, or an
  // answer that comes late, then does nothing.
  _closed = true;
  // The leave goes out before the websocket closes; the connections close with it.
  if (_signal) _signal->leave();
  if (_transport) {
    // Detached first, so closing the connections reports no state changes back into a room that is
    // being taken apart.
    _transport->setListener(nullptr);
    _transport->close();
  }
  _signal.reset();
  _remotes.clear();
  _local.clear();
}

std::vector<std::shared_ptr<rooms::MediaParticipant>> NativeMediaRoom::remoteParticipants() const {
  std::vector<std::shared_ptr<rooms::MediaParticipant>> list;
  for (const auto& [identity, participant] : _remotes) list.push_back(participant);
  return list;
}

async::Task<void> NativeMediaRoom::setKeyIndex(int index) {
  // Stored even without a transport, for connect() to apply later.
  _keyIndex = index;
  if (_transport && !_closed) _transport->setKeyIndex(index);
  co_return;
}

// The first enabling publishes the microphone and negotiates; later calls only mute or unmute that
// same track, with no new offer.
async::Task<void> NativeMediaRoom::setMicrophoneEnabled(bool enabled) {
  if (_closed || !_transport || !_signal) co_return;
  // Remembered apart from the mute state, because onTrackUnmuted needs to know whether the caller
  // still wants the microphone open.
  _micWanted = enabled;
  if (_micCid.empty()) {
    // Nothing has been published yet, so there is nothing to mute.
    if (!enabled) co_return;
    const std::string error = _transport->publishMicrophone();
    // _micCid is still empty at this point, so the next enabling tries to publish again.
    if (!error.empty()) throw std::runtime_error("the microphone could not be published: " + error);
    _micCid = _transport->microphoneTrackId();
    AddTrack track;
    // The client-side id ties this announcement to the track in the offer, and localTrackSid()
    // later uses it to find the sid.
    track.cid = _micCid;
    track.name = "microphone";
    track.encrypted = hasEncryption();
    track.disableRed = true;
    // The protocol's flag is the negative of the room option: dtx on means disableDtx false.
    track.disableDtx = !_roomOptions.dtx;
    // The track is announced before the offer that carries it is made.
    _signal->addTrack(track);
    _negotiate(false);
    co_return;
  }
  // The local mute comes first, so capture falls silent without waiting for the server. The server
  // is told only when the model has a sid for the track.
  _transport->setMicrophoneMuted(!enabled);
  const std::string sid = _signal->model().localTrackSid(_micCid);
  if (!sid.empty()) _signal->muteTrack(sid, !enabled);
}

// Allows one publisher offer in flight. Requests made meanwhile merge into a single further offer,
// and one wish for an ICE restart among them is enough: calls with false and then true during an
// offer lead to one more offer, with a restart. onPublisherAnswer sends that follow-up.
void NativeMediaRoom::_negotiate(bool iceRestart) {
  if (_closed || !_transport) return;
  if (_offering) {
    _offerAgain = true;
    _restartAgain = _restartAgain || iceRestart;
    return;
  }
  _offering = true;
  // The callback may run after the room is gone. It holds only this weak mark and tests it before
  // touching a member through `this`.
  std::weak_ptr<bool> alive = _alive;
  _transport->publisherOffer(iceRestart, [this, alive](std::string sdp, std::string error) {
    if (alive.expired() || _closed) return;
    if (!error.empty()) {
      logLine(kArea, "the publisher's offer failed: " + error);
      // No answer will come for an offer that was never sent, so the flag is cleared here or later
      // requests would queue forever.
      _offering = false;
      return;
    }
    // _offering stays true after sending; the answer clears it, or onResumed if the websocket was
    // lost in between.
    if (_signal) _signal->sendOffer(sdp);
  });
}

void NativeMediaRoom::subscribe(NativePublication& publication, bool subscribed) {
  if (_closed || !_signal) return;
  _signal->setSubscribed({publication.trackSid()}, subscribed);
}

void NativeMediaRoom::enableReception(const std::string& identity, bool enabled) {
  if (_transport && !_closed) _transport->setParticipantEnabled(identity, enabled);
}

// ---- Signalling state ---------------------------------------------------------------------------

void NativeMediaRoom::onReconnecting() {
  _emit([](rooms::MediaRoomListener& l) { l.onReconnecting(); });
}

void NativeMediaRoom::onReconnected() {
  _emit([](rooms::MediaRoomListener& l) { l.onReconnected(); });
}

// Handles an end that did not come from _close(). The listener is called directly with the reason,
// after the connections are down.
void NativeMediaRoom::onDisconnected(const std::string& reason) {
  if (_closed) return;
  rooms::MediaRoomListener* listener = _listener;
  std::weak_ptr<bool> alive = _alive;
  // The session is over: the connections close with it.
  if (_transport) {
    // Without this, closing the transport could still report ICE states or tracks for a session
    // that has ended.
    _transport->setListener(nullptr);
    _transport->close();
  }
  if (listener == nullptr) return;
  try {
    listener->onDisconnected(reason);
  } catch (const std::exception& e) {
    logError(kArea, e);
  }
}

// ---- The room model -----------------------------------------------------------------------------

std::shared_ptr<NativeParticipant> NativeMediaRoom::_participantFor(const RoomParticipant& participant) {
  // Entries are kept by identity. The same identity with a new sid is a participant who joined
  // again, and gets a fresh object without the earlier tracks.
  std::shared_ptr<NativeParticipant>& entry = _remotes[participant.identity];
  if (!entry || entry->sid != participant.sid) {
    entry = std::make_shared<NativeParticipant>(participant.identity);
    entry->sid = participant.sid;
  }
  // Adds and updates only: a track missing from `participant` stays until onTrackUnpublished
  // removes it. Known publications are updated in place, so pointers the listener already holds
  // stay current.
  for (const auto& [sid, track] : participant.tracks) {
    std::shared_ptr<NativePublication>& publication = entry->tracks()[sid];
    if (publication) {
      publication->update(track);
    } else {
      publication = std::make_shared<NativePublication>(weak_from_this(), track);
    }
  }
  // Audio can arrive before its publication is known, so new tracks are matched against the
  // waiting ones.
  _bindPending();
  return entry;
}

std::shared_ptr<NativePublication> NativeMediaRoom::_publicationFor(const TrackPublication& info) {
  auto found = _remotes.find(info.participantIdentity);
  if (found == _remotes.end()) {
    // The event may name a participant this room has not entered yet, who is then taken from the
    // model. If the model has none either, the result is null and the callers drop the event.
    const RoomParticipant* participant = _signal ? _signal->model().remoteByIdentity(info.participantIdentity) : nullptr;
    if (participant == nullptr) return nullptr;
    _participantFor(*participant);
    found = _remotes.find(info.participantIdentity);
  }
  std::shared_ptr<NativePublication>& publication = found->second->tracks()[info.sid];
  if (publication) {
    publication->update(info);
  } else {
    publication = std::make_shared<NativePublication>(weak_from_this(), info);
  }
  return publication;
}

std::shared_ptr<NativePublication> NativeMediaRoom::_localPublication(const TrackPublication& info) {
  // Local publications are kept by sid, apart from the remote ones, and are updated in place in
  // the same way.
  std::shared_ptr<NativePublication>& publication = _local[info.sid];
  if (publication) {
    publication->update(info);
  } else {
    publication = std::make_shared<NativePublication>(weak_from_this(), info);
  }
  return publication;
}

void NativeMediaRoom::onParticipantConnected(const RoomParticipant& participant) {
  std::shared_ptr<NativeParticipant> made = _participantFor(participant);
  _emit([&](rooms::MediaRoomListener& l) { l.onParticipantConnected(made); });
}

void NativeMediaRoom::onParticipantDisconnected(const RoomParticipant& participant) {
  auto found = _remotes.find(participant.identity);
  // The sid is compared so that a late departure of an earlier session does not remove a
  // participant who has already rejoined under the same identity.
  if (found != _remotes.end() && found->second->sid == participant.sid) _remotes.erase(found);
  _emit([&](rooms::MediaRoomListener& l) { l.onParticipantDisconnected(participant.identity); });
}

void NativeMediaRoom::onTrackPublished(const TrackPublication& publication, bool local) {
  std::shared_ptr<NativePublication> made = local ? _localPublication(publication) : _publicationFor(publication);
  if (!made) return;
  // _publicationFor may have added the track to a participant already entered, which binds nothing
  // by itself. Waiting audio is bound here, so its onTrackSubscribed comes before the
  // onTrackPublished below.
  if (!local) _bindPending();
  _emit([&](rooms::MediaRoomListener& l) { l.onTrackPublished(made); });
}

void NativeMediaRoom::onTrackUnpublished(const TrackPublication& publication, bool local) {
  std::shared_ptr<NativePublication> gone;
  if (local) {
    if (auto found = _local.find(publication.sid); found != _local.end()) {
      // Holding the pointer keeps the publication alive after it leaves the map, long enough to
      // hand it to the listener.
      gone = found->second;
      _local.erase(found);
    }
  } else if (auto owner = _remotes.find(publication.participantIdentity); owner != _remotes.end()) {
    auto& tracks = owner->second->tracks();
    if (auto found = tracks.find(publication.sid); found != tracks.end()) {
      gone = found->second;
      tracks.erase(found);
    }
  }
  // A track this room never entered is still reported, through a publication made for this event
  // only.
  if (!gone) gone = std::make_shared<NativePublication>(weak_from_this(), publication);
  _emit([&](rooms::MediaRoomListener& l) { l.onTrackUnpublished(gone); });
}

void NativeMediaRoom::onTrackMuted(const TrackPublication& publication, bool local, bool byServer) {
  std::shared_ptr<NativePublication> made = local ? _localPublication(publication) : _publicationFor(publication);
  if (!made) return;
  // A mute the server imposes silences the microphone here as well, before the room reacts.
  if (local && byServer && _transport && publication.sid == _signal->model().localTrackSid(_micCid)) {
    _transport->setMicrophoneMuted(true);
  }
  _emit([&](rooms::MediaRoomListener& l) { l.onTrackMuted(made, local); });
}

void NativeMediaRoom::onTrackUnmuted(const TrackPublication& publication, bool local, bool byServer) {
  std::shared_ptr<NativePublication> made = local ? _localPublication(publication) : _publicationFor(publication);
  if (!made) return;
  // The server's unmute reopens the microphone only if the caller last asked for it to be on; one
  // turned off locally stays off.
  if (local && byServer && _transport && _micWanted && publication.sid == _signal->model().localTrackSid(_micCid)) {
    _transport->setMicrophoneMuted(false);
  }
  _emit([&](rooms::MediaRoomListener& l) { l.onTrackUnmuted(made, local); });
}

void NativeMediaRoom::onActiveSpeakers(const std::vector<std::string>& identities) {
  _emit([&](rooms::MediaRoomListener& l) { l.onActiveSpeakers(identities); });
}

// ---- Descriptions and candidates ----------------------------------------------------------------

void NativeMediaRoom::_applyIce(const std::vector<rooms::MediaIceServer>& servers) {
  if (!_transport || _closed) return;
  // _relayOnly was fixed at connect, so new servers do not change which kinds of route are
  // allowed.
  const std::string error = _transport->setIceServers(servers, _relayOnly);
  if (!error.empty()) {
    logLine(kArea, "the ICE servers were not taken: " + error);
    // After a refusal _appliedIce still holds the last list the transport accepted.
    return;
  }
  _appliedIce = servers;
}

void NativeMediaRoom::onIceServers(const std::vector<rooms::MediaIceServer>& servers) {
  // The relay servers the room last gave (refreshed tickets) come first; the service's own follow.
  std::vector<rooms::MediaIceServer> all = _options.iceServers;
  for (const rooms::MediaIceServer& server : servers) {
    // Equal entries are kept once: with A and B from the room and B and C from the service, the
    // list is A, B, C.
    if (std::find(all.begin(), all.end(), server) == all.end()) all.push_back(server);
  }
  _applyIce(all);
}

// Completes the round that _negotiate began: the answer is applied, the candidates held for the
// publisher are passed on, and a request queued meanwhile starts the next offer.
void NativeMediaRoom::onPublisherAnswer(const std::string& sdp) {
  if (_closed || !_transport) return;
  std::weak_ptr<bool> alive = _alive;
  _transport->publisherAnswer(sdp, [this, alive](std::string error) {
    if (alive.expired() || _closed) return;
    if (!error.empty()) logLine(kArea, "the publisher's answer was refused: " + error);
    _described[PeerRole::publisher] = error.empty();
    _flushCandidates(PeerRole::publisher);
    // Cleared even when the answer was refused, because this round is over either way and
    // _negotiate would otherwise only queue.
    _offering = false;
    if (_offerAgain) {
      _offerAgain = false;
      // Copied before the flag is reset, so the queued wish for a restart goes into this one offer
      // and not into later ones.
      const bool restart = _restartAgain;
      _restartAgain = false;
      _negotiate(restart);
    }
  });
}

// The server makes the offers on the subscriber side, so this room only answers and needs no queue
// of its own.
void NativeMediaRoom::onSubscriberOffer(const std::string& sdp) {
  if (_closed || !_transport) return;
  std::weak_ptr<bool> alive = _alive;
  _transport->subscriberOffer(sdp, [this, alive](std::string answer, std::string error) {
    if (alive.expired() || _closed) return;
    if (!error.empty()) {
      logLine(kArea, "the subscriber's offer was refused: " + error);
      return;
    }
    if (_signal) _signal->sendAnswer(answer);
    // Set only once the transport has taken the offer; from then on onRemoteCandidate passes
    // candidates straight through.
    _described[PeerRole::subscriber] = true;
    _flushCandidates(PeerRole::subscriber);
  });
}

void NativeMediaRoom::onRemoteCandidate(PeerSide side, const std::string& text, bool final) {
  if (_closed || !_transport) return;
  std::optional<IceCandidate> candidate = candidateOf(text);
  if (!candidate) {
    // A last message without a candidate is the normal end of the list, so it is not logged.
    if (!final) logLine(kArea, "a remote candidate that could not be read");
    return;
  }
  const PeerRole role = roleOf(side);
  // An ICE candidate can be applied only once the remote description is in place, so each one is
  // stored first. If the description is already there, it is flushed at once, behind those still
  // held, which keeps the order of arrival.
  _heldCandidates[role].push_back(std::move(*candidate));
  if (_described[role]) _flushCandidates(role);
}

void NativeMediaRoom::_flushCandidates(PeerRole role) {
  if (!_transport || _closed) return;
  // Taken out before the loop, so a candidate that arrives during the calls goes into the emptied
  // list and not into the one being walked.
  std::vector<IceCandidate> held = std::move(_heldCandidates[role]);
  _heldCandidates[role].clear();
  for (IceCandidate& candidate : held) {
    // The callback captures nothing of the room, so it needs no test for whether the room still
    // exists.
    _transport->addCandidate(role, std::move(candidate), [](std::string error) {
      if (!error.empty()) logLine(kArea, "a remote candidate was refused: " + error);
    });
  }
}

void NativeMediaRoom::onResumed() {
  // The websocket came back: a publisher whose connection broke meanwhile starts ICE again, and an
  // offer the lost websocket may have swallowed is made again (its answer will not come); the
  // subscriber's restart is the server's to offer.
  const std::string state = _ice[PeerRole::publisher];
  // A publisher that has reported no state yet counts as broken too.
  const bool broken = state != "connected" && state != "completed";
  const bool unanswered = _offering;
  if (unanswered) {
    // Cleared before _negotiate, which would otherwise take the lost offer as still in flight and
    // merely queue behind it.
    _offering = false;
    _offerAgain = false;
    _restartAgain = false;
  }
  // The microphone is the only track published here, so without it there is no publisher
  // connection to repair. A sound connection with an unanswered offer gets a plain new offer; a
  // broken one gets an ICE restart.
  if (!_micCid.empty() && (broken || unanswered)) _negotiate(broken);
}

// ---- The transport ------------------------------------------------------------------------------

void NativeMediaRoom::onCandidate(PeerRole role, IceCandidate candidate) {
  if (_signal && !_closed) _signal->sendCandidate(sideOf(role), candidateInit(candidate));
}

void NativeMediaRoom::onIceState(PeerRole role, std::string state) {
  _ice[role] = state;
  // An offer needs a working websocket. A failure during an outage is only recorded in _ice, where
  // onResumed finds it and restarts.
  if (role == PeerRole::publisher && state == "failed" && _signal &&
      _signal->state() == SignalClient::State::connected) {
    _negotiate(true);
  }
}

// Pairs received audio with its publication, whichever came first. It runs when audio arrives and
// when publications are added, and a track without a match stays in _unbound for the next run.
void NativeMediaRoom::_bindPending() {
  if (!_transport) return;
  for (auto it = _unbound.begin(); it != _unbound.end();) {
    bool bound = false;
    for (auto& [identity, participant] : _remotes) {
      auto found = participant->tracks().find(*it);
      if (found == participant->tracks().end()) continue;
      // Bound before the listener hears of the subscription, so the transport already knows whose
      // track it is when the listener reacts.
      _transport->bindRemote(*it, identity);
      std::shared_ptr<NativePublication> publication = found->second;
      bound = true;
      _emit([&](rooms::MediaRoomListener& l) { l.onTrackSubscribed(publication); });
      break;
    }
    // Erasing yields the next iterator; advancing the erased one would be invalid.
    it = bound ? _unbound.erase(it) : std::next(it);
  }
}

void NativeMediaRoom::onRemoteAudio(RemoteAudio track) {
  // The service names the track by its sid; that sid says whose key ring decrypts it.
  _unbound.insert(track.trackId);
  // Binds at once if the publication is already known; otherwise the id waits for onTrackPublished
  // or _participantFor.
  _bindPending();
}

// Audio that ended while still waiting must not be bound later. For a track already bound, the
// erase finds nothing.
void NativeMediaRoom::onRemoteAudioEnded(RemoteAudio track) { _unbound.erase(track.trackId); }

void NativeMediaRoom::onEncryptionState(std::string identity, rooms::EncryptionState state) {
  _emit([&](rooms::MediaRoomListener& l) { l.onEncryptionState(identity, state); });
}

// ---- The client ---------------------------------------------------------------------------------

NativeRoomMediaClient::NativeRoomMediaClient(MediaRoomSettings settings) : _settings(std::move(settings)) {
  // The default loads the key store from the media module; makeKeys is a member, so it can be
  // replaced before createKeyProvider is called.
  makeKeys = [](const rooms::KeyProviderOptions& options) { return loadFrameKeyStore(options); };
}

async::Task<std::shared_ptr<rooms::FrameKeyProvider>> NativeRoomMediaClient::createKeyProvider(
    rooms::KeyProviderOptions options) {
  std::shared_ptr<FrameKeyStore> store = makeKeys(options);
  // The provider wraps the store in the type that createRoom looks for, so the room and the
  // provider's holder share one set of keys.
  co_return std::make_shared<ModuleFrameKeyProvider>(std::move(store));
}

std::shared_ptr<rooms::MediaRoom> NativeRoomMediaClient::createRoom(rooms::MediaRoomOptions options) {
  // Stays null when the options carry no keys, and the room then hands its transport a null store.
  std::shared_ptr<FrameKeyStore> store;
  if (options.keys) {
    // Our own providers only: a key store of another client would never reach the cryptor.
    auto* native = dynamic_cast<ModuleFrameKeyProvider*>(&options.keys->native());
    if (native == nullptr) throw std::invalid_argument("the room's key provider is not this client's");
    store = native->store();
  }
  // _settings is copied for each room, so one client can create several, and a room filling in its
  // defaults leaves the client's settings unchanged.
  return std::make_shared<NativeMediaRoom>(_settings, std::move(options), std::move(store));
}

}  // namespace plimo::room_media
