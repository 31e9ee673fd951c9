#pragma once

// The media connection of one joined room session: connects to the media server with the join
// token, publishes the microphone only while the room key is agreed and in force, subscribes only to
// encrypted audio, feeds every room key of the key session into the client's frame encryption, and
// reports the connection state, the speakers and the mute marks.
//
// Every step that touches keys, the microphone, silencing or subscriptions runs through one serial
// queue; a failing step turns the microphone off for good in this instance ("room_encryption").
// Held by shared pointer: queued steps keep it alive until they end.

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/work_queue.h"
#include "app/kit/json_read.h"
#include "app/rooms/broadcast.h"
#include "app/rooms/room_key_provider.h"
#include "app/rooms/room_keys.h"
#include "app/rooms/room_media_client.h"

namespace plimo::rooms {

class LiveKitRoom final : public MediaRoomListener, public std::enable_shared_from_this<LiveKitRoom> {
 public:
  using RemoteMuted = std::map<std::string, bool>;

  struct Callbacks {
    std::function<void(const std::string& reason)> onDisconnected;
    std::function<void(const std::string& code)> onError;
    std::function<void()> onReconnected;
  };

  // The error message of a second connect, or a connect after leave.
  static constexpr const char* kConnectStateError = "Phòng đã nối hoặc đã rời";
  // Undecryptable frames ask the key session for the key at most this often per epoch.
  static constexpr int64_t kInvalidKeyGapMs = 1000;

  // `client`, `keys` and `clock` must outlive it; `leave` disposes `keys`.
  LiveKitRoom(RoomMediaClient& client, RoomKeys& keys, async::Clock& clock, Callbacks callbacks);
  ~LiveKitRoom() override;
  LiveKitRoom(const LiveKitRoom&) = delete;
  LiveKitRoom& operator=(const LiveKitRoom&) = delete;

  // Starts listening to the keys' events; call once, right after construction (makeLiveKitRoom).
  void attach();

  // Completes when connected and synchronised. Throws std::logic_error kConnectStateError when
  // called twice or after leave; a failure to connect leaves first and rethrows.
  async::Task<void> connect(std::vector<Json> iceServers, std::string token, std::string url);
  void updateIceServers(const std::vector<Json>& iceServers);
  async::Task<void> setMicEnabled(bool on);
  async::Task<void> setSilenced(std::string identity, bool silenced);
  // Idempotent; closes everything. A failure to disconnect reaches the caller after the clean-up.
  async::Task<void> leave();

  Broadcast<std::vector<std::string>>& activeSpeakers() { return _activeSpeakers; }
  Broadcast<RemoteMuted>& remoteMuted() { return _remoteMuted; }
  Broadcast<bool>& localMutedByServer() { return _localMutedByServer; }
  Broadcast<std::string>& connectionState() { return _connectionState; }

  bool closed() const { return _closed; }
  bool failed() const { return _failed; }
  uint32_t appliedEpoch() const { return _appliedEpoch; }
  const std::shared_ptr<RoomKeyProvider>& provider() const { return _provider; }

  // The ICE servers of the join answer as the client takes them: through the Linux ordering, one
  // entry per object, its addresses from "urls".
  static std::vector<MediaIceServer> nativeIce(const std::vector<Json>& iceServers);

  // MediaRoomListener
  void onConnected() override;
  void onReconnecting() override;
  void onReconnected() override;
  void onDisconnected(const std::string& reason) override;
  void onActiveSpeakers(const std::vector<std::string>& identities) override;
  void onParticipantConnected(std::shared_ptr<MediaParticipant> participant) override;
  void onParticipantDisconnected(const std::string& identity) override;
  void onTrackPublished(std::shared_ptr<MediaPublication> publication) override;
  void onTrackUnpublished(std::shared_ptr<MediaPublication> publication) override;
  void onTrackMuted(std::shared_ptr<MediaPublication> publication, bool local) override;
  void onTrackUnmuted(std::shared_ptr<MediaPublication> publication, bool local) override;
  void onTrackSubscribed(std::shared_ptr<MediaPublication> publication) override;
  void onEncryptionState(const std::string& identity, EncryptionState state) override;

 private:
  using Job = std::function<async::Task<void>(std::shared_ptr<LiveKitRoom>)>;

  async::Task<void> _queue(Job job);
  static async::Task<void> _runJob(std::shared_ptr<LiveKitRoom> self, Job job);
  void _jobFailed();
  void _onKeyEvent(const room_crypto::KeyClientEvent& event);
  static async::Task<void> _applyKeyEvent(std::shared_ptr<LiveKitRoom> self, room_crypto::KeyClientEvent event);
  static async::Task<void> _switchTo(std::shared_ptr<LiveKitRoom> self, uint32_t epoch);
  static async::Task<void> _load(std::shared_ptr<LiveKitRoom> self, room_crypto::RoomKey key,
                                 std::vector<std::string> identities);
  static async::Task<void> _subscribe(std::shared_ptr<LiveKitRoom> self, std::shared_ptr<MediaPublication> publication);
  static async::Task<void> _synchronize(std::shared_ptr<LiveKitRoom> self);
  static async::Task<void> _updateMic(std::shared_ptr<LiveKitRoom> self);
  async::Task<void> _connect(std::vector<Json> iceServers, std::string token, std::string url);
  bool _committed() const;
  bool _isCurrent(const std::shared_ptr<MediaPublication>& publication) const;
  std::vector<std::string> _remoteIdentities() const;
  void _state(const std::string& text);
  void _emitRemoteMuted();
  void _report(const std::string& code);

  RoomMediaClient& _client;
  RoomKeys& _keys;
  async::Clock& _clock;
  Callbacks _callbacks;
  std::string _identity;
  Broadcast<RemoteMuted> _remoteMuted;
  Broadcast<bool> _localMutedByServer;
  std::set<std::string> _silenced;
  Broadcast<std::vector<std::string>> _activeSpeakers;
  Broadcast<std::string> _connectionState;
  std::vector<room_crypto::KeyClientEvent> _earlyKeyEvents;
  std::set<std::weak_ptr<MediaPublication>, std::owner_less<std::weak_ptr<MediaPublication>>> _seen;
  std::optional<uint64_t> _keyEvents;
  std::shared_ptr<MediaRoom> _room;
  std::shared_ptr<RoomKeyProvider> _provider;
  async::WorkQueue _tail;
  bool _closed = false;
  bool _micAllowed = false;
  bool _micWanted = false;
  bool _connectStarted = false;
  bool _failed = false;
  uint32_t _appliedEpoch = 0;
  std::optional<uint32_t> _invalidKeyEpoch;
  int64_t _invalidKeyAtMs = 0;
};

// Makes the connection of one room session and starts listening to its keys. Nothing else happens
// until connect.
std::shared_ptr<LiveKitRoom> makeLiveKitRoom(RoomMediaClient& client, RoomKeys& keys, async::Clock& clock,
                                             LiveKitRoom::Callbacks callbacks = {});

}  // namespace plimo::rooms
