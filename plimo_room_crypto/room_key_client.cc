/*
 * Runs the key agreement as a state machine over the key ring. start and onFrame put jobs in a
 * queue that runs them one by one; _handle filters a frame by session and epoch and passes it to
 * the handler for its type. A key, drawn here or opened from a box, enters through
 * _installCandidate and becomes current only in _switch, after an accepted commit for its epoch.
 * Roster, reconnect, retry and decrypt-failure calls run at once, outside the queue. Timers cannot
 * be cancelled, so their callbacks check _alive and _disposed before acting.
 */
#include "plimo_room_crypto/room_key_client.h"

#include <algorithm>
#include <set>

#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/key_box.h"
#include "plimo_room_crypto/verify.h"

namespace plimo::room_crypto {

namespace {

using Kind = KeyClientEvent::Kind;

KeyClientEvent event(Kind kind) { return KeyClientEvent{kind, {}, std::nullopt, {}, 0, {}, false}; }

// Null when the member is absent. The pointer leads into the frame and is valid only as long as
// the frame is.
const Json* field(const Json& frame, const char* name) {
  auto found = frame.find(name);
  return found == frame.end() ? nullptr : &*found;
}

}  // namespace

std::optional<uint32_t> epochOf(const Json& frame) {
  if (!frame.is_object()) return std::nullopt;
  auto found = frame.find("epoch");
  if (found == frame.end()) return std::nullopt;
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and a
  // huge one would turn negative as int64_t. 4294967296 gives none here, and 5.0 is a float and
  // matches neither branch.
  if (found->is_number_unsigned()) {
    const auto v = found->get<uint64_t>();
    if (v >= 1 && v <= static_cast<uint64_t>(kMaxU32)) return static_cast<uint32_t>(v);
    return std::nullopt;
  }
  if (found->is_number_integer()) {
    const auto v = found->get<int64_t>();
    if (v >= 1 && v <= kMaxU32) return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

// _ring copies _now, which works because _now is declared before it and so is initialised first.
// The roster is set in the body, once _device and _identity are in place.
RoomKeyClient::RoomKeyClient(Options options)
    : _session(std::move(options.session)),
      _identity(std::move(options.identity)),
      _device(std::move(options.device)),
      _mode(options.mode),
      _schedule(std::move(options.schedule)),
      _random(std::move(options.random)),
      _now(std::move(options.now)),
      _ring(_now) {
  _setRoster(options.roster);
}

// dispose runs first, then the flag tells any timer callback still around that the client is gone.
RoomKeyClient::~RoomKeyClient() {
  dispose();
  *_alive = false;
}

uint64_t RoomKeyClient::listen(Listener listener) {
  _listeners.emplace(++_lastListener, std::move(listener));
  return _lastListener;
}

void RoomKeyClient::unlisten(uint64_t id) { _listeners.erase(id); }

void RoomKeyClient::_setRoster(const Roster& roster) {
  _roster = roster;
  // The own entry always comes from the device pair, whatever key the supplied roster lists for
  // this identity.
  if (_device) _roster[_identity] = _device->publicKey();
}

std::vector<std::string> RoomKeyClient::_identities() const {
  std::vector<std::string> out;
  for (const auto& [identity, key] : _roster) out.push_back(identity);  // std::map: ascending
  return out;
}

// A call from inside a running job only appends; the outer loop picks the job up after the current
// one returns. This keeps handlers from interleaving.
void RoomKeyClient::_enqueue(std::function<void()> job) {
  _jobs.push_back(std::move(job));
  if (_running) return;
  _running = true;
  std::weak_ptr<bool> alive = _alive;
  while (!_jobs.empty()) {
    // Moved out before it runs, so that dispose can clear the queue without destroying the job
    // being executed.
    std::function<void()> next = std::move(_jobs.front());
    _jobs.pop_front();
    if (_disposed) continue;
    next();
    // A listener may have destroyed the client inside the job.
    if (alive.expired() || !*alive.lock()) return;
  }
  _running = false;
}

void RoomKeyClient::_emit(KeyClientEvent e) {
  if (_disposed) return;
  // A listener may unlisten or dispose from inside; deliver to a snapshot and stop once disposed.
  std::vector<Listener> listeners;
  // Because of the copy, a listener removed by an earlier one during this event still receives it.
  for (const auto& [id, listener] : _listeners) listeners.push_back(listener);
  std::weak_ptr<bool> alive = _alive;
  for (const Listener& listener : listeners) {
    if (alive.expired() || _disposed) return;
    listener(e);
  }
}

void RoomKeyClient::_send(const std::string& type, Json fields) {
  Json frame = Json::object();
  frame["type"] = type;
  frame["session"] = _session;
  for (auto& [key, value] : fields.items()) frame[key] = value;
  KeyClientEvent e = event(Kind::send);
  e.frame = std::move(frame);
  _emit(std::move(e));
}

RoomKey RoomKeyClient::_newKey(uint32_t epoch) {
  Bytes drawn = _random(32);
  RoomKey key(epoch, drawn);
  // The key holds its own copy, which it wipes itself; this buffer would otherwise leave the bytes
  // in freed memory.
  wipe(drawn);
  return key;
}

void RoomKeyClient::start() {
  _enqueue([this] { _startJob(); });
}

void RoomKeyClient::_startJob() {
  if (_started) return;
  _started = true;
  try {
    if (_mode == KeyMode::create) {
      _phase = KeyPhase::creating;
      RoomKey key = _newKey(1);
      _candidate = key;
      _installCandidate(key, _identity);
      // The commit goes out at once, with no delay, since no boxes were sent before it. The key
      // becomes current only when an accepted commit comes back.
      _send("room_key_commit", Json{{"epoch", 1}});
    } else {
      _phase = KeyPhase::waiting;
      _armWait();
    }
  } catch (const std::exception&) {
    _emit(event(Kind::error));
  }
}

void RoomKeyClient::onFrame(const Json& frame) {
  // The frame is captured by value because the job may run after onFrame has returned.
  _enqueue([this, frame] { _handle(frame); });
}

void RoomKeyClient::_handle(const Json& frame) {
  if (!frame.is_object()) return;
  const Json* session = field(frame, "session");
  // Frames of another session are dropped without an event, whereas a frame of this session
  // without a usable epoch is reported as an error.
  if (session == nullptr || !session->is_string() || session->get<std::string>() != _session) return;
  const std::optional<uint32_t> epoch = epochOf(frame);
  if (!epoch) {
    _emit(event(Kind::error));
    return;
  }
  const Json* type = field(frame, "type");
  const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
  try {
    if (kind == "room_key_create") _onCreate(frame, *epoch);
    else if (kind == "room_key_request") _onRequest(frame, *epoch);
    else if (kind == "room_key_box") _onBox(frame, *epoch);
    else if (kind == "room_key_commit") _onCommit(frame, *epoch);
  } catch (const BoxError&) {
    _emit(event(Kind::error));
  } catch (const FormatError&) {
    _emit(event(Kind::error));
  } catch (const std::logic_error&) {
    // Argument, range and state errors.
    _emit(event(Kind::error));
  } catch (const std::exception&) {
    // Any other fault ends the job silently.
  }
}

void RoomKeyClient::_onCreate(const Json& frame, uint32_t e) {
  // Ignores an epoch that is already current or passed, one below the last accepted commit, and a
  // repeat of the create in progress, which would otherwise draw a second key for the same epoch.
  if (epoch() >= e || e < _commitEpoch || (_candidate && _candidate->epoch() == e)) return;
  const Json* members = field(frame, "members");
  if (members == nullptr || !members->is_array()) {
    _emit(event(Kind::error));
    return;
  }
  RoomKey key = _newKey(e);
  _candidate = key;
  _phase = KeyPhase::creating;
  // Makes a wait timer armed earlier do nothing when it fires.
  ++_waitGeneration;
  _installCandidate(key, _identity);
  std::set<std::string> boxed;
  std::weak_ptr<bool> alive = _alive;
  for (const Json& member : *members) {
    if (_disposed) return;
    if (!member.is_object()) {
      _emit(event(Kind::error));
      continue;
    }
    const Json* identity = field(member, "identity");
    if (identity != nullptr && identity->is_string() && identity->get<std::string>() == _identity) continue;
    const Json* publicKey = field(member, "public_key");
    // A member that does not match the roster is reported and skipped; the others still get their
    // boxes.
    if (identity == nullptr || publicKey == nullptr || !_recipientMatches(*identity, *publicKey)) {
      _emit(event(Kind::error));
      continue;
    }
    const std::string to = identity->get<std::string>();
    // A member listed twice gets one box.
    if (!boxed.insert(to).second) continue;
    _sendBox(key, to, _roster.at(to));
    if (alive.expired()) return;
  }
  if (_disposed) return;
  _schedule(kCommitDelay, [this, alive, e] {
    if (alive.expired() || !*alive.lock() || _disposed) return;
    // The round may be over by now. If a create for epoch 6 replaced the candidate of epoch 5, the
    // timer of 5 finds another epoch and sends nothing.
    if (_candidate && _candidate->epoch() == e && _phase == KeyPhase::creating) {
      _send("room_key_commit", Json{{"epoch", e}});
    }
  });
}

void RoomKeyClient::_sendBox(const RoomKey& key, const std::string& to, const Bytes& publicKey) {
  BoxPayload payload(BoxPayloadKind::roomKey, key.bytes());
  // Nonce and ephemeral pair are drawn anew for each box, so no two recipients share them.
  const Bytes nonce = _random(12);
  Bytes ephemeralPrivate = _random(32);
  auto ephemeral = DeviceKeyPair::fromPrivate(ephemeralPrivate);
  wipe(ephemeralPrivate);
  const Bytes box = sealRoomKeyBox(*_device, to, publicKey, _session, key.epoch(), nonce, *ephemeral, payload);
  auto now = _roster.find(to);
  if (_disposed || now == _roster.end() || !bytesEqual(now->second, publicKey)) return;
  _send("room_key_box", Json{{"epoch", key.epoch()}, {"to", to}, {"box", b64u(box)}});
}

void RoomKeyClient::_onRequest(const Json& frame, uint32_t e) {
  const Json* to = field(frame, "to");
  const Json* publicKey = field(frame, "public_key");
  if (to == nullptr || publicKey == nullptr || !_recipientMatches(*to, *publicKey)) {
    _emit(event(Kind::error));
    return;
  }
  std::optional<RoomKey> current = _ring.current();
  // Only the current key is handed out, and only in the ready phase; a candidate or a superseded
  // key is never sent in answer to a request.
  if (current && current->epoch() == e && _phase == KeyPhase::ready) {
    const std::string recipient = to->get<std::string>();
    _sendBox(*current, recipient, _roster.at(recipient));
  }
}

void RoomKeyClient::_onBox(const Json& frame, uint32_t e) {
  // With current epoch 5 and last accepted commit 7, a box for 6 is ignored, one for 7 completes
  // the switch, and one for 8 is stored until its commit arrives.
  if (epoch() >= e || e < _commitEpoch) return;
  const Json* from = field(frame, "from");
  const Json* box = field(frame, "box");
  if (from == nullptr || !from->is_string() || box == nullptr || !box->is_string() ||
      !_roster.contains(from->get<std::string>())) {
    _emit(event(Kind::error));
    return;
  }
  const std::string sender = from->get<std::string>();
  // A copy, so that the check after opening compares the key actually used with what the roster
  // holds by then.
  const Bytes senderKey = _roster.at(sender);
  BoxPayload payload = openRoomKeyBox(unB64u(box->get<std::string>()), e, senderKey, *_device, _identity, _session);
  auto now = _roster.find(sender);
  if (_disposed || now == _roster.end() || !bytesEqual(now->second, senderKey)) return;
  RoomKey key(e, payload.key);
  auto source = _keySources.find(e);
  std::optional<RoomKey> held = _ring.byEpoch(e);
  // A repeat from the same sender with the same bytes is not acknowledged again. The same bytes
  // from another sender go on, because the recorded source must change.
  if (source != _keySources.end() && source->second == sender && held && bytesEqual(held->bytes(), key.bytes())) return;
  _installCandidate(key, sender);
  ++_waitGeneration;
  _send("room_key_have", Json{{"epoch", e}});
  // The commit came before the box, so nothing else would trigger the switch.
  if (e == _commitEpoch) _switch(e);
}

void RoomKeyClient::_onCommit(const Json& frame, uint32_t e) {
  const Json* accepted = field(frame, "accepted");
  if (accepted == nullptr || !accepted->is_boolean()) return;
  if (!accepted->get<bool>()) {
    // A refusal matters only to the device still creating this epoch. It discards its key and
    // waits for another; drop is emitted here because KeyRing::remove does not list the epoch as
    // expired.
    if (_phase == KeyPhase::creating && _candidate && _candidate->epoch() == e) {
      _ring.remove(e);
      _keySources.erase(e);
      _candidate.reset();
      _emit(event(Kind::drop));
      _phase = KeyPhase::waiting;
      _allowMic(false);
      _armWait();
    }
    return;
  }
  if (epoch() >= e || e < _commitEpoch) return;
  const Json* holderField = field(frame, "holder");
  if (holderField == nullptr || !holderField->is_string()) {
    _emit(event(Kind::error));
    return;
  }
  const std::string holder = holderField->get<std::string>();
  // From here on creates, boxes and commits of lower epochs are ignored, even if the key for this
  // one has not arrived yet.
  _commitEpoch = e;
  // A box from another member may have replaced the own key in the ring since it was drawn. As
  // this device won the commit, its candidate is put back with itself as source.
  if (_candidate && _candidate->epoch() == e && holder == _identity) {
    const RoomKey own = *_candidate;
    _installCandidate(own, _identity);
  }
  auto source = _keySources.find(e);
  // Holding a key for the epoch is not enough: it must come from the holder named in the commit,
  // since several members may have offered different keys.
  if (_ring.has(e) && source != _keySources.end() && source->second == holder) {
    _switch(e);
    _send("room_key_have", Json{{"epoch", e}});
    return;
  }
  // The held key comes from someone other than the holder, so it is dropped before the holder's
  // key is asked for.
  if (_ring.has(e)) {
    _ring.remove(e);
    _keySources.erase(e);
    _emit(event(Kind::drop));
  }
  if (_candidate && _candidate->epoch() == e) _candidate.reset();
  _phase = KeyPhase::waiting;
  _allowMic(false);
  _request();
  _armWait();
}

void RoomKeyClient::_switch(uint32_t e) {
  if (epoch() == e) return;
  // Throws if the ring lacks the key, before any state of the client has changed.
  _ring.commit(e);
  _candidate.reset();
  // Sources matter only until an epoch is committed; boxes and commits at or below the current
  // epoch are ignored anyway.
  std::erase_if(_keySources, [e](const auto& entry) { return entry.first <= e; });
  _phase = KeyPhase::ready;
  ++_waitGeneration;
  KeyClientEvent switched = event(Kind::switched);
  switched.epoch = e;
  _emit(std::move(switched));
  _allowMic(true);
  _verify();
  std::weak_ptr<bool> alive = _alive;
  // The delay equals the ring's grace period. A switch at 10000 makes the old keys due at 15000,
  // when this runs, and expiredEpochs prunes them and yields one drop for each.
  _schedule(kDropDelay, [this, alive] {
    if (alive.expired() || !*alive.lock() || _disposed) return;
    for (uint32_t gone : _ring.expiredEpochs()) {
      (void)gone;
      _emit(event(Kind::drop));
    }
  });
}

// KeyRing::put refuses different bytes for a held epoch, so a differing candidate is removed
// first, unless its epoch is current or older. Identical bytes emit no second load and only update
// the source.
void RoomKeyClient::_installCandidate(const RoomKey& key, const std::string& source) {
  std::optional<RoomKey> held = _ring.byEpoch(key.epoch());
  const bool other = held && !bytesEqual(held->bytes(), key.bytes());
  if (other) {
    if (epoch() >= key.epoch()) throw StateError("Không thay khoá đã commit");
    _ring.remove(key.epoch());
    _emit(event(Kind::drop));
  }
  if (!held || other) {
    _ring.put(key);
    KeyClientEvent loaded = event(Kind::load);
    loaded.key = key;
    loaded.identities = _identities();
    _emit(std::move(loaded));
  }
  _keySources[key.epoch()] = source;
  std::erase_if(_keySources, [this](const auto& entry) { return !_ring.has(entry.first); });
}

bool RoomKeyClient::_recipientMatches(const Json& identity, const Json& publicKey) const {
  if (!identity.is_string() || !publicKey.is_string()) return false;
  const std::string who = identity.get<std::string>();
  auto held = _roster.find(who);
  // The own identity never matches, so a device does not box a key to itself.
  if (held == _roster.end() || who == _identity) return false;
  try {
    return bytesEqual(held->second, unB64u(publicKey.get<std::string>()));
  } catch (const FormatError&) {
    return false;
  }
}

void RoomKeyClient::_allowMic(bool allowed) {
  // Only a change is reported; repeated calls with the same value emit nothing.
  if (allowed == _micAllowed) return;
  _micAllowed = allowed;
  KeyClientEvent e = event(Kind::micAllowed);
  e.allowed = allowed;
  _emit(std::move(e));
}

void RoomKeyClient::_request() { _send("room_key_request", Json{{"have", epoch()}}); }

void RoomKeyClient::_armWait() {
  // Arming again outdates the earlier timer: if this one gets 4 and a box then raises the counter
  // to 5, it fires without effect.
  const uint64_t generation = ++_waitGeneration;
  std::weak_ptr<bool> alive = _alive;
  _schedule(kKeyWait, [this, alive, generation] {
    if (alive.expired() || !*alive.lock() || _disposed) return;
    if (_waitGeneration == generation && _phase == KeyPhase::waiting) _emit(event(Kind::retryNeeded));
  });
}

std::array<uint8_t, 4> RoomKeyClient::_indexes() {
  std::vector<Bytes> keys;
  for (const auto& [identity, key] : _roster) keys.push_back(key);
  return verifyIndexes(epoch(), std::move(keys), _session);
}

void RoomKeyClient::_verify() {
  KeyClientEvent e = event(Kind::verify);
  e.indexes = _indexes();
  _emit(std::move(e));
}

void RoomKeyClient::onRoster(const Roster& roster) {
  if (_disposed) return;
  try {
    // Taken before _setRoster overwrites the keys. A verify event follows only if the indexes
    // differ and a key is current; without one, _switch will emit them later.
    const auto before = _indexes();
    _setRoster(roster);
    const auto after = _indexes();
    if (epoch() > 0 && before != after) {
      KeyClientEvent e = event(Kind::verify);
      e.indexes = after;
      _emit(std::move(e));
    }
  } catch (const std::exception&) {
    _emit(event(Kind::error));
  }
}

void RoomKeyClient::onSocketReconnected() {
  if (_disposed) return;
  // Epoch 0 means no current key, so one is requested; otherwise the device states which epoch it
  // holds.
  if (epoch() < 1) _request();
  else _send("room_key_have", Json{{"epoch", epoch()}});
}

void RoomKeyClient::retry() {
  if (_disposed) return;
  _request();
  _armWait();
}

void RoomKeyClient::onDecryptFailed() {
  if (_disposed) return;
  const uint32_t have = epoch();
  const int64_t now = _now();
  auto last = _lastDecryptRequest.find(have);
  // With a request at 2000, a failure at 2999 is ignored and one at 3000 asks again. Each epoch
  // has its own entry, so a switch starts afresh.
  if (last != _lastDecryptRequest.end() && now - last->second < kDecryptRequestGapMs) return;
  _lastDecryptRequest[have] = now;
  _request();
}

void RoomKeyClient::dispose() {
  if (_disposed) return;
  // Set first, so that _emit and queued jobs see it and do nothing more.
  _disposed = true;
  ++_waitGeneration;
  _roster.clear();
  _ring.clear();
  _keySources.clear();
  _candidate.reset();
  _jobs.clear();
  _listeners.clear();
  // The last holder of the device pair wipes its private key.
  _device.reset();
}

// Returns 0 when no key is current. Real epochs start at 1, so comparisons such as epoch() >= e
// hold without a special case.
uint32_t RoomKeyClient::epoch() {
  std::optional<RoomKey> current = _ring.current();
  return current ? current->epoch() : 0;
}

std::optional<RoomKey> RoomKeyClient::currentKey() { return _ring.current(); }

std::optional<RoomKey> RoomKeyClient::keyForEpoch(int64_t e) { return _ring.byEpoch(e); }

}  // namespace plimo::room_crypto
