#pragma once

// One device's side of the end-to-end key agreement of one group room session. It turns incoming
// room key frames into key ring changes and reports everything it wants done outside, every frame to
// send included, as events; it has no transport, clock, random source or timers of its own.
//
// Frames are handled one at a time in arrival order: a frame that arrives while another is being
// handled (from inside an event listener, say) waits for it. Listeners may dispose the client from
// inside an event; nothing is emitted after that. Dispose, never destroy, from a listener: the
// client goes on with its own members after the event returns.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/device_key_pair.h"
#include "plimo_room_crypto/key_ring.h"
#include "plimo_room_crypto/room_key.h"

namespace plimo::room_crypto {

using Json = nlohmann::ordered_json;

// The epoch a frame carries: an integer from 1 to 4294967295. A float, a text or anything out of
// range gives none, and the frame is unusable.
std::optional<uint32_t> epochOf(const Json& frame);

enum class KeyMode { create, wait };
enum class KeyPhase { idle, creating, waiting, ready };

struct KeyClientEvent {
  enum class Kind { send, load, drop, switched, verify, micAllowed, retryNeeded, error };
  Kind kind;
  Json frame;                          // send
  std::optional<RoomKey> key;          // load
  std::vector<std::string> identities; // load: the roster's identities, own included, ascending
  uint32_t epoch = 0;                  // switched
  std::array<uint8_t, 4> indexes{};    // verify
  bool allowed = false;                // micAllowed
};

class RoomKeyClient {
 public:
  using Roster = std::map<std::string, Bytes>;
  using Listener = std::function<void(const KeyClientEvent&)>;
  // Runs the callback once after the duration; the timers die with whoever supplies them.
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  using Random = std::function<Bytes(size_t)>;

  struct Options {
    std::shared_ptr<const DeviceKeyPair> device;
    std::string identity;
    KeyMode mode = KeyMode::wait;
    KeyRing::Now now;
    Random random;
    Roster roster;
    Schedule schedule;
    std::string session;
  };

  static constexpr std::chrono::milliseconds kCommitDelay{1500};
  static constexpr std::chrono::milliseconds kKeyWait{10000};
  static constexpr std::chrono::milliseconds kDropDelay{5000};
  // A stream of undecryptable media frames asks for the key at most once a second per epoch.
  static constexpr int64_t kDecryptRequestGapMs = 1000;

  explicit RoomKeyClient(Options options);
  ~RoomKeyClient();
  RoomKeyClient(const RoomKeyClient&) = delete;
  RoomKeyClient& operator=(const RoomKeyClient&) = delete;

  // Returns an id for unlisten.
  uint64_t listen(Listener listener);
  void unlisten(uint64_t id);

  // Only the first start has an effect.
  void start();
  void onFrame(const Json& frame);
  void onRoster(const Roster& roster);
  void onSocketReconnected();
  void retry();
  void onDecryptFailed();
  void dispose();

  uint32_t epoch();
  KeyPhase phase() const { return _phase; }
  bool disposed() const { return _disposed; }
  std::optional<RoomKey> currentKey();
  std::optional<RoomKey> keyForEpoch(int64_t epoch);
  const std::string& session() const { return _session; }

 private:
  void _enqueue(std::function<void()> job);
  void _emit(KeyClientEvent event);
  void _send(const std::string& type, Json fields);
  void _startJob();
  void _handle(const Json& frame);
  void _onCreate(const Json& frame, uint32_t epoch);
  void _onRequest(const Json& frame, uint32_t epoch);
  void _onBox(const Json& frame, uint32_t epoch);
  void _onCommit(const Json& frame, uint32_t epoch);
  void _sendBox(const RoomKey& key, const std::string& to, const Bytes& publicKey);
  void _switch(uint32_t epoch);
  void _installCandidate(const RoomKey& key, const std::string& source);
  bool _recipientMatches(const Json& identity, const Json& publicKey) const;
  void _allowMic(bool allowed);
  void _request();
  void _armWait();
  std::array<uint8_t, 4> _indexes();
  void _verify();
  void _setRoster(const Roster& roster);
  std::vector<std::string> _identities() const;
  RoomKey _newKey(uint32_t epoch);

  std::string _session;
  std::string _identity;
  std::shared_ptr<const DeviceKeyPair> _device;
  KeyMode _mode;
  Schedule _schedule;
  Random _random;
  KeyRing::Now _now;
  KeyRing _ring;
  Roster _roster;
  KeyPhase _phase = KeyPhase::idle;
  bool _disposed = false;
  bool _started = false;
  bool _micAllowed = false;
  uint64_t _waitGeneration = 0;
  uint32_t _commitEpoch = 0;
  std::optional<RoomKey> _candidate;
  std::map<uint32_t, std::string> _keySources;
  std::map<uint32_t, int64_t> _lastDecryptRequest;
  std::deque<std::function<void()>> _jobs;
  bool _running = false;
  std::map<uint64_t, Listener> _listeners;
  uint64_t _lastListener = 0;
  // Timers outlive the client when their supplier lets them; they hold this weakly.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::room_crypto
