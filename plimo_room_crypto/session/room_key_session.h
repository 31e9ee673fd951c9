#pragma once

// The key agreement of one joined room session over the live socket of the home server: loads the
// device key pair, builds the key client with the application's clock, secure random source and
// timers, sends what the client wants sent through the origin's room frames, feeds it the frames of
// its session, and resends what a dropped socket may have lost when the socket comes back
// ("room_resume", the unanswered commit, then the client's own report).
//
// Everything runs on the one event loop. Nothing is sent, emitted or registered after dispose().

#include <sigc++/connection.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "plimo_room_crypto/room_key_client.h"

namespace plimo {
class RoomFrames;
}

namespace plimo::room_crypto {

class DeviceKeyStore;

class RoomKeySession {
 public:
  using Listener = std::function<void(const KeyClientEvent&)>;

  // `rooms`, `clock` and `keys` must outlive the session.
  struct Options {
    RoomFrames* rooms = nullptr;
    async::Clock* clock = nullptr;
    DeviceKeyStore* keys = nullptr;
    std::string session;
    std::string identity;
    KeyMode mode = KeyMode::wait;
    RoomKeyClient::Roster roster;
    std::string token;
  };

  explicit RoomKeySession(Options options);
  ~RoomKeySession();
  RoomKeySession(const RoomKeySession&) = delete;
  RoomKeySession& operator=(const RoomKeySession&) = delete;

  // Starts once; concurrent calls share the pending start. After the start, a further call reports
  // the current epoch ("room_key_have", when above 0). A failed start (the device key could not be
  // read or written, the session already has a receiver) leaves the session as it was, to be started
  // again.
  async::Task<void> start();

  // Every event of the client, "send" included, in the client's order.
  uint64_t listen(Listener listener);
  void unlisten(uint64_t id);

  KeyPhase phase() const;
  uint32_t epoch() const;
  std::optional<RoomKey> currentKey() const;
  std::optional<RoomKey> keyForEpoch(int64_t epoch) const;
  const std::string& identity() const { return _identity; }
  bool started() const { return _started; }

  // The receiver of this session's room frames.
  void onSocketFrame(const Json& frame);
  // The "members" of a "room_roster": objects with "p" and "public_key"; others are left out.
  void onRoster(const Json& members);
  void onSocketReconnected();
  // The media connection lacks a key or failed to decrypt.
  void onInvalidKey();
  // The user asks for the key again.
  void retry();
  void dispose();

  // The "sub" of a room media token (a JSON Web Token whose signature is not examined). Throws
  // FormatError "Vé phòng gọi không có định danh hợp lệ".
  static std::string identityFromToken(std::string_view token);

 private:
  async::Task<void> _run(async::Deferred<void> done);
  async::Task<void> _start();
  void _stopStart();
  void _onClientEvent(const KeyClientEvent& event);
  void _schedule(std::chrono::milliseconds delay, std::function<void()> fire);
  void _emit(const KeyClientEvent& event);

  RoomFrames& _rooms;
  async::Clock& _clock;
  DeviceKeyStore& _keys;
  std::string _session;
  std::string _identity;
  KeyMode _mode;
  RoomKeyClient::Roster _roster;
  std::string _token;

  std::unique_ptr<RoomKeyClient> _client;
  std::shared_ptr<const DeviceKeyPair> _device;
  std::optional<Json> _commit;
  std::map<uint64_t, std::unique_ptr<async::Timer>> _timers;
  uint64_t _lastTimer = 0;
  sigc::connection _connections;
  std::function<void()> _stopListening;
  std::optional<async::Deferred<void>> _pending;
  std::optional<async::Task<void>> _starting;
  std::map<uint64_t, Listener> _listeners;
  uint64_t _lastListener = 0;
  bool _disposed = false;
  bool _started = false;
  bool _reconnectPending = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::room_crypto
