#pragma once

// Our own client of the room media service behind the rooms' media client interface: the signalling
// connection and its room model joined to the call media module's transport (the publisher and the
// subscriber peer connections with the frame cryptor). Descriptions and candidates go between the
// signalling and the two connections; the microphone is announced with add_track (GCM when the room
// has frame keys, without RED so every receiver sees the frames as they were encrypted); each remote
// publication is subscribed on request only (automatic subscription is off); received tracks are
// bound to their participant's key ring by track sid. Everything runs on the loop.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/room_media/room_model.h"
#include "app/room_media/room_transport.h"
#include "app/room_media/signal_client.h"
#include "app/room_media/signal_events.h"
#include "app/rooms/room_media_client.h"

namespace plimo::room_media {

class NativeMediaRoom;

// What a room needs from outside, so tests can point it at their own transport and clock.
struct MediaRoomSettings {
  // Must outlive the room.
  async::Clock* clock = nullptr;
  // Makes the room's transport on connect; throws TransportUnavailable. Default: loadRoomTransport.
  std::function<std::unique_ptr<RoomTransport>(const RoomTransportOptions&, std::shared_ptr<FrameKeyStore>)>
      makeTransport;
  // Applied over what the room options ask (test audio device, processing off for measured tones).
  std::function<void(RoomTransportOptions&)> tuneTransport;  // test seam
  // Resume attempts and delays of the signalling (SignalSettings' defaults when unset).
  std::optional<int> resumeAttempts;
};

class NativePublication final : public rooms::MediaPublication {
 public:
  NativePublication(std::weak_ptr<NativeMediaRoom> room, TrackPublication info)
      : _room(std::move(room)), _info(std::move(info)) {}

  std::string trackSid() const override { return _info.sid; }
  std::string participantIdentity() const override { return _info.participantIdentity; }
  rooms::TrackKind kind() const override { return _info.kind; }
  rooms::TrackSource source() const override { return _info.source; }
  std::optional<rooms::FrameEncryption> encryption() const override { return _info.encryption; }
  bool muted() const override { return _info.muted; }
  async::Task<void> setSubscribed(bool subscribed) override;
  async::Task<void> setEnabled(bool enabled) override;
  void disableTrack() override;
  async::Task<void> stopTrack() override;

  void update(const TrackPublication& info) { _info = info; }
  const TrackPublication& info() const { return _info; }
  bool subscribed() const { return _subscribed; }

 private:
  std::weak_ptr<NativeMediaRoom> _room;
  TrackPublication _info;
  bool _subscribed = false;
};

class NativeParticipant final : public rooms::MediaParticipant {
 public:
  explicit NativeParticipant(std::string identity) : _identity(std::move(identity)) {}
  std::string identity() const override { return _identity; }
  std::vector<std::shared_ptr<rooms::MediaPublication>> publications() const override;
  std::shared_ptr<rooms::MediaPublication> publication(const std::string& trackSid) const override;

  std::map<std::string, std::shared_ptr<NativePublication>>& tracks() { return _tracks; }
  std::string sid;

 private:
  std::string _identity;
  std::map<std::string, std::shared_ptr<NativePublication>> _tracks;
};

class NativeMediaRoom final : public rooms::MediaRoom,
                              public std::enable_shared_from_this<NativeMediaRoom>,
                              private SignalListener,
                              private RoomModelListener,
                              private SignalEvents,
                              private RoomTransportListener {
 public:
  // `keys`: the store of the room's frame key provider; null for a room without frame encryption.
  NativeMediaRoom(MediaRoomSettings settings, rooms::MediaRoomOptions options, std::shared_ptr<FrameKeyStore> keys);
  ~NativeMediaRoom() override;

  void setListener(rooms::MediaRoomListener* listener) override { _listener = listener; }
  // Throws TransportUnavailable (no call media module) or SignalError (no join).
  async::Task<void> connect(std::string url, std::string token, rooms::ConnectOptions options) override;
  async::Task<void> disconnect() override;
  rooms::ConnectOptions connectOptions() const override { return _options; }
  void setConnectOptions(rooms::ConnectOptions options) override { _options = std::move(options); }
  std::vector<std::shared_ptr<rooms::MediaParticipant>> remoteParticipants() const override;
  bool hasLocalParticipant() const override { return _signal && _signal->state() == SignalClient::State::connected; }
  async::Task<void> setMicrophoneEnabled(bool enabled) override;
  bool hasEncryption() const override { return _keys != nullptr; }
  async::Task<void> setKeyIndex(int index) override;
  void dispose() override;

  // For the room's publications and for tests.
  SignalClient* signal() { return _signal.get(); }
  RoomTransport* transport() { return _transport.get(); }
  // The ICE servers the transport was last given.
  const std::vector<rooms::MediaIceServer>& appliedIceServers() const { return _appliedIce; }
  void subscribe(NativePublication& publication, bool subscribed);
  void enableReception(const std::string& identity, bool enabled);

 private:
  // SignalListener
  void onReconnecting() override;
  void onReconnected() override;
  void onDisconnected(const std::string& reason) override;
  // RoomModelListener
  void onParticipantConnected(const RoomParticipant& participant) override;
  void onParticipantDisconnected(const RoomParticipant& participant) override;
  void onTrackPublished(const TrackPublication& publication, bool local) override;
  void onTrackUnpublished(const TrackPublication& publication, bool local) override;
  void onTrackMuted(const TrackPublication& publication, bool local, bool byServer) override;
  void onTrackUnmuted(const TrackPublication& publication, bool local, bool byServer) override;
  void onActiveSpeakers(const std::vector<std::string>& identities) override;
  // SignalEvents
  void onIceServers(const std::vector<rooms::MediaIceServer>& servers) override;
  void onPublisherAnswer(const std::string& sdp) override;
  void onSubscriberOffer(const std::string& sdp) override;
  void onRemoteCandidate(PeerSide side, const std::string& candidateInit, bool final) override;
  void onResumed() override;
  // RoomTransportListener
  void onCandidate(PeerRole role, IceCandidate candidate) override;
  void onIceState(PeerRole role, std::string state) override;
  void onRemoteAudio(RemoteAudio track) override;
  void onRemoteAudioEnded(RemoteAudio track) override;
  void onEncryptionState(std::string identity, rooms::EncryptionState state) override;

  std::shared_ptr<NativeParticipant> _participantFor(const RoomParticipant& participant);
  std::shared_ptr<NativePublication> _publicationFor(const TrackPublication& info);
  std::shared_ptr<NativePublication> _localPublication(const TrackPublication& info);
  void _negotiate(bool iceRestart);
  void _flushCandidates(PeerRole role);
  void _bindPending();
  void _applyIce(const std::vector<rooms::MediaIceServer>& servers);
  void _close();
  template <typename F>
  void _emit(F&& call);

  MediaRoomSettings _settings;
  rooms::MediaRoomOptions _roomOptions;
  std::shared_ptr<FrameKeyStore> _keys;
  rooms::ConnectOptions _options;
  rooms::MediaRoomListener* _listener = nullptr;
  std::unique_ptr<SignalClient> _signal;
  std::unique_ptr<RoomTransport> _transport;
  std::vector<rooms::MediaIceServer> _appliedIce;
  std::optional<int> _keyIndex;
  bool _relayOnly = false;
  bool _closed = false;
  // The publisher's negotiation: one offer at a time, another one after its answer when asked.
  bool _offering = false;
  bool _offerAgain = false;
  bool _restartAgain = false;
  std::map<PeerRole, bool> _described;
  std::map<PeerRole, std::vector<IceCandidate>> _heldCandidates;
  std::map<PeerRole, std::string> _ice;
  std::string _micCid;
  bool _micWanted = false;
  // By identity.
  std::map<std::string, std::shared_ptr<NativeParticipant>> _remotes;
  std::map<std::string, std::shared_ptr<NativePublication>> _local;
  // Received tracks whose publication was not known yet, by track sid.
  std::set<std::string> _unbound;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The client: frame key providers over the call media module's key store and rooms as above.
class NativeRoomMediaClient final : public rooms::RoomMediaClient {
 public:
  explicit NativeRoomMediaClient(MediaRoomSettings settings = {});
  void setManualAudioSession() override {}
  // Throws TransportUnavailable without the call media module.
  async::Task<std::shared_ptr<rooms::FrameKeyProvider>> createKeyProvider(rooms::KeyProviderOptions options) override;
  std::shared_ptr<rooms::MediaRoom> createRoom(rooms::MediaRoomOptions options) override;

  // Settings for the key stores (tests give their own).
  std::function<std::shared_ptr<FrameKeyStore>(const rooms::KeyProviderOptions&)> makeKeys;

 private:
  MediaRoomSettings _settings;
};

}  // namespace plimo::room_media
