/*
 * Ties a RoomKeyClient to the room's frames, the clock and the device key store. start() runs
 * _start through _run, which loads the key, builds and starts the client, then registers for the
 * session's frames; incoming frames go through onSocketFrame to the client, and the client's
 * events go through _onClientEvent to the socket and the listeners. Listeners may dispose or
 * destroy the session from inside an event, so the code looks at _disposed or the weak form of
 * _alive after calls that can reach them.
 */
#include "plimo_room_crypto/session/room_key_session.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/api/room_frames.h"
#include "app/async/microtask.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/primitives.h"
#include "plimo_room_crypto/session/device_key_store.h"

namespace plimo::room_crypto {

namespace {

// "p_" and 16 lower-case hexadecimal digits.
bool isIdentity(const std::string& text) {
  if (text.size() != 18 || text.compare(0, 2, "p_") != 0) return false;
  return std::all_of(text.begin() + 2, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The three pointers are dereferenced here, so none of them may be null.
RoomKeySession::RoomKeySession(Options options)
    : _rooms(*options.rooms),
      _clock(*options.clock),
      _keys(*options.keys),
      _session(std::move(options.session)),
      _identity(std::move(options.identity)),
      _mode(options.mode),
      _roster(std::move(options.roster)),
      _token(std::move(options.token)) {}

RoomKeySession::~RoomKeySession() {
  dispose();
  *_alive = false;
  // A listener may destroy the session from inside one of the client's events, while the client is
  // still in its handler: it is destroyed once that event is over, not under its feet.
  if (_client) {
    // The unique_ptr becomes a shared_ptr so that the lambda holding the client stays copyable.
    async::queueMicrotask([client = std::shared_ptr<RoomKeyClient>(std::move(_client))] {});
  }
  // Cancels a start still waiting for the device key; its waiters were released by dispose().
  _starting.reset();
}

// Ids count up from 1 and are not reused, so a stale id passed to unlisten() can't remove a later
// listener.
uint64_t RoomKeySession::listen(Listener listener) {
  _listeners.emplace(++_lastListener, std::move(listener));
  return _lastListener;
}

void RoomKeySession::unlisten(uint64_t id) { _listeners.erase(id); }

KeyPhase RoomKeySession::phase() const { return _client ? _client->phase() : KeyPhase::idle; }

uint32_t RoomKeySession::epoch() const { return _client ? _client->epoch() : 0; }

std::optional<RoomKey> RoomKeySession::currentKey() const {
  return _client ? _client->currentKey() : std::nullopt;
}

std::optional<RoomKey> RoomKeySession::keyForEpoch(int64_t epoch) const {
  return _client ? _client->keyForEpoch(epoch) : std::nullopt;
}

async::Task<void> RoomKeySession::start() {
  if (_disposed) co_return;
  if (_started) {
    if (epoch() > 0) _rooms.send(Json{{"type", "room_key_have"}, {"session", _session}, {"epoch", epoch()}});
    co_return;
  }
  // The start may finish inside _run (a device key already loaded) and forget _pending there: keep
  // a handle of our own.
  async::Deferred<void> pending;
  if (_pending) {
    pending = *_pending;
  } else {
    // Set before _run is called: if the start finishes in there, _run clears _pending, and setting
    // it afterwards would make a finished start look pending.
    _pending = pending;
    _starting.reset();
    _starting.emplace(_run(pending));
  }
  co_await pending.wait();
}

async::Task<void> RoomKeySession::_run(async::Deferred<void> done) {
  // The session owns the only lasting reference to _alive, so this weak pointer expires with it
  // and tells, after the wait, whether members may still be touched.
  std::weak_ptr<bool> alive = _alive;
  try {
    co_await _start();
  } catch (...) {
    if (alive.expired()) co_return;
    _stopStart();
    done.reject(std::current_exception());
    co_return;
  }
  if (alive.expired()) co_return;
  _pending.reset();
  done.resolve();
}

// Returns a failed start to the idle state. With _pending and _started cleared, the next start()
// call runs the whole sequence again with a new client.
void RoomKeySession::_stopStart() {
  _connections.disconnect();
  _pending.reset();
  if (_client) {
    _client->dispose();
    _client.reset();
  }
  _started = false;
}

async::Task<void> RoomKeySession::_start() {
  // Connected before the key is loaded, so a reconnect during the load is remembered in
  // _reconnectPending and replayed at the end of the start.
  _connections = _rooms.connections().connect([this](bool up) {
    if (!up || _disposed) return;
    if (_started) onSocketReconnected();
    else _reconnectPending = true;
  });
  std::shared_ptr<const DeviceKeyPair> device = co_await _keys.load();
  if (_disposed) co_return;
  _device = device;
  RoomKeyClient::Options options;
  options.device = device;
  options.identity = _identity;
  options.mode = _mode;
  options.now = [clock = &_clock] { return clock->monotonicMs(); };
  options.random = [](size_t n) { return primitives::secureRandom(n); };
  // Read after the wait for the device key, so a roster that arrived through onRoster() in the
  // meantime is the one the client begins with.
  options.roster = _roster;
  // The client may still arm a timer on its way out of an event whose listener destroyed the session.
  options.schedule = [this, alive = std::weak_ptr<bool>(_alive)](std::chrono::milliseconds delay,
                                                                  std::function<void()> fire) {
    if (!alive.expired()) _schedule(delay, std::move(fire));
  };
  options.session = _session;
  _client = std::make_unique<RoomKeyClient>(std::move(options));
  _client->listen([this](const KeyClientEvent& event) { _onClientEvent(event); });
  _client->start();
  // Starting the client can emit events, and a listener may have disposed the session in answer to
  // one.
  if (_disposed) co_return;
  // Registered before the session counts as started, so that a refused registration leaves nothing
  // half-running; early frames are handed over at once, in arrival order.
  std::function<void()> stop = _rooms.listen(_session, [this](const Json& frame) { onSocketFrame(frame); });
  // An early frame's listener may have disposed the session during the handover.
  if (_disposed) {
    stop();
    co_return;
  }
  _stopListening = std::move(stop);
  _started = true;
  if (_reconnectPending) {
    _reconnectPending = false;
    onSocketReconnected();
  }
}

void RoomKeySession::_schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
  const uint64_t id = ++_lastTimer;
  auto timer = std::make_unique<async::Timer>(_clock);
  async::Timer* raw = timer.get();
  // The map owns the timer until it fires or dispose() clears the map, which drops the timers
  // still waiting.
  _timers.emplace(id, std::move(timer));
  raw->start(delay, [this, id, fire = std::move(fire)] {
    std::function<void()> callback = fire;
    auto found = _timers.find(id);
    std::unique_ptr<async::Timer> done;
    if (found != _timers.end()) {
      // Taken out of the map before the callback runs: a callback that leads to dispose() clears
      // _timers, and would otherwise destroy the timer it is being called from.
      done = std::move(found->second);
      _timers.erase(found);
    }
    if (!_disposed) callback();
  });
}

void RoomKeySession::_onClientEvent(const KeyClientEvent& event) {
  if (_disposed) return;
  if (event.kind == KeyClientEvent::Kind::send) {
    Json frame = event.frame;
    // The latest commit is kept until a commit frame for the same epoch comes in, so that a
    // reconnect can send it again. A newer commit replaces an older one.
    if (frame.value("type", "") == "room_key_commit") _commit = frame;
    _rooms.send(frame);
  }
  _emit(event);
}

void RoomKeySession::_emit(const KeyClientEvent& event) {
  std::vector<Listener> listeners;
  // Works on a copy, since a listener may call listen() or unlisten(). One removed during the
  // round still gets this event; one added during it does not.
  for (const auto& [id, listener] : _listeners) listeners.push_back(listener);
  std::weak_ptr<bool> alive = _alive;
  for (const Listener& listener : listeners) {
    if (alive.expired() || _disposed) return;
    listener(event);
  }
}

void RoomKeySession::onSocketFrame(const Json& frame) {
  if (_disposed || !frame.is_object()) return;
  auto session = frame.find("session");
  if (session == frame.end() || !session->is_string() || session->get<std::string>() != _session) return;
  const std::string type = frame.contains("type") && frame["type"].is_string() ? frame["type"].get<std::string>() : "";
  if (type == "room_roster") {
    auto members = frame.find("members");
    if (members != frame.end() && members->is_array()) onRoster(*members);
    return;
  }
  if (type == "room_key_commit" && _commit) {
    const std::optional<uint32_t> answered = epochOf(frame);
    // With a commit for epoch 5 waiting, a frame for epoch 4 leaves it and one for epoch 5 clears
    // it. The answer is tested for a value first because two empty optionals compare equal.
    // Clearing comes before the client sees the frame, so a new commit it sends in response is not
    // the one dropped.
    if (answered && answered == epochOf(*_commit)) _commit.reset();
  }
  if (_client) _client->onFrame(frame);
}

// Replaces the whole roster rather than merging. A member whose key doesn't decode to 32 bytes is
// skipped without rejecting the others, and when "p" repeats, the last usable entry wins.
void RoomKeySession::onRoster(const Json& members) {
  if (_disposed || !members.is_array()) return;
  RoomKeyClient::Roster roster;
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    auto p = member.find("p");
    auto key = member.find("public_key");
    if (p == member.end() || key == member.end() || !p->is_string() || !key->is_string()) continue;
    try {
      Bytes bytes = unB64u(key->get<std::string>());
      if (bytes.size() == 32) roster[p->get<std::string>()] = std::move(bytes);
    } catch (const FormatError&) {
    }
  }
  _roster = roster;
  if (_client) _client->onRoster(roster);
}

void RoomKeySession::onSocketReconnected() {
  if (_disposed) return;
  if (!_started || !_client) {
    _reconnectPending = true;
    return;
  }
  // _start sets _device before _client, so the check on _client above also covers the key used
  // here.
  _rooms.send(Json{{"type", "room_resume"},
                   {"session", _session},
                   {"token", _token},
                   {"epoch", epoch()},
                   {"public_key", _device->publicB64u()}});
  if (_commit) _rooms.send(*_commit);
  if (_client) _client->onSocketReconnected();
}

void RoomKeySession::onInvalidKey() {
  if (_started && !_disposed && _client) _client->onDecryptFailed();
}

void RoomKeySession::retry() {
  if (_started && !_disposed && _client) _client->retry();
}

void RoomKeySession::dispose() {
  if (_disposed) return;
  // Set before anything is torn down, so calls that come back in from the steps below return at
  // once.
  _disposed = true;
  wipe(_token);
  _commit.reset();
  if (_stopListening) std::exchange(_stopListening, nullptr)();
  _connections.disconnect();
  _timers.clear();
  _roster.clear();
  // The client is disposed but not destroyed, as it may be the caller; the destructor lets it go
  // later.
  if (_client) _client->dispose();
  _device.reset();
  _listeners.clear();
  // Waiters of a start in progress end now; the start itself stops at its next step.
  if (_pending) {
    async::Deferred<void> pending = *_pending;
    _pending.reset();
    pending.resolve();
  }
}

std::string RoomKeySession::identityFromToken(std::string_view token) {
  const char* message = "Vé phòng gọi không có định danh hợp lệ";
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    const size_t dot = token.find('.', from);
    // For "a.b.c" the search starts at 0, 2 and 4 and yields "a", "b" and "c". "a.b" yields two
    // parts and is refused below.
    parts.push_back(token.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 3) throw FormatError(message);
  try {
    const Bytes payload = unB64u(parts[1]);
    const Json claims = Json::parse(payload.begin(), payload.end());
    if (claims.is_object() && claims.contains("sub") && claims["sub"].is_string()) {
      const std::string sub = claims["sub"].get<std::string>();
      if (isIdentity(sub)) return sub;
    }
  } catch (const std::exception&) {
  }
  throw FormatError(message);
}

}  // namespace plimo::room_crypto
