#pragma once

// What the room calls ask of the outside room media service's client: a room object with its
// participants and their audio publications, a frame key provider for end-to-end frame encryption,
// connect options, and the room's events. The real client (signalling in libplimo_room_client.so,
// media engine and frame cryptor in the call media module) is loaded on the first join; tests use a
// fake of these interfaces.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"

namespace plimo::rooms {

class RoomKeyProvider;

enum class TrackKind { audio, video };
enum class TrackSource { microphone, camera, screenShare, unknown };
enum class FrameEncryption { none, gcm, custom };
// What the frame cryptor of a received track reports.
enum class EncryptionState { ok, missingKey, decryptionFailed, other };

struct MediaIceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  friend bool operator==(const MediaIceServer&, const MediaIceServer&) = default;
};

struct ConnectOptions {
  bool autoSubscribe = true;
  std::vector<MediaIceServer> iceServers;
  std::optional<int> protocolVersion;  // none: the client's own
  std::chrono::milliseconds timeout{10000};
};

// The native frame key provider's settings.
struct KeyProviderOptions {
  bool sharedKey = false;
  int ratchetWindowSize = 0;
  int failureTolerance = -1;
  int keyRingSize = 16;
  bool discardFrameWhenCryptorNotReady = true;
  // Ratchet salt, unencrypted magic bytes and key derivation: the client's defaults.
};

// The client's own frame key provider, where the cryptors find the keys.
class FrameKeyProvider {
 public:
  virtual ~FrameKeyProvider() = default;
  // Sets `keyText` (its character codes are the key material) as the key of `identity` at `index`.
  virtual async::Task<void> setKey(std::string identity, int index, std::string keyText) = 0;
  virtual void dispose() = 0;
};

class MediaPublication {
 public:
  virtual ~MediaPublication() = default;
  virtual std::string trackSid() const = 0;
  virtual std::string participantIdentity() const = 0;
  virtual TrackKind kind() const = 0;
  virtual TrackSource source() const = 0;
  // The encryption the server announced for it; none when it announced nothing.
  virtual std::optional<FrameEncryption> encryption() const = 0;
  virtual bool muted() const = 0;
  virtual async::Task<void> setSubscribed(bool subscribed) = 0;
  // Reception on this device only.
  virtual async::Task<void> setEnabled(bool enabled) = 0;
  // The received media track: disabled at once, or stopped.
  virtual void disableTrack() = 0;
  virtual async::Task<void> stopTrack() = 0;
};

class MediaParticipant {
 public:
  virtual ~MediaParticipant() = default;
  virtual std::string identity() const = 0;
  virtual std::vector<std::shared_ptr<MediaPublication>> publications() const = 0;
  virtual std::shared_ptr<MediaPublication> publication(const std::string& trackSid) const = 0;
};

// The room's events, delivered on the loop.
class MediaRoomListener {
 public:
  virtual ~MediaRoomListener() = default;
  virtual void onConnected() = 0;
  virtual void onReconnecting() = 0;
  virtual void onReconnected() = 0;
  // The disconnect reason's name ("clientInitiated", "participantRemoved", "duplicateIdentity",
  // "roomDeleted", ...).
  virtual void onDisconnected(const std::string& reason) = 0;
  virtual void onActiveSpeakers(const std::vector<std::string>& identities) = 0;
  virtual void onParticipantConnected(std::shared_ptr<MediaParticipant> participant) = 0;
  virtual void onParticipantDisconnected(const std::string& identity) = 0;
  virtual void onTrackPublished(std::shared_ptr<MediaPublication> publication) = 0;
  virtual void onTrackUnpublished(std::shared_ptr<MediaPublication> publication) = 0;
  // `local`: the publication is the local participant's own.
  virtual void onTrackMuted(std::shared_ptr<MediaPublication> publication, bool local) = 0;
  virtual void onTrackUnmuted(std::shared_ptr<MediaPublication> publication, bool local) = 0;
  virtual void onTrackSubscribed(std::shared_ptr<MediaPublication> publication) = 0;
  virtual void onEncryptionState(const std::string& identity, EncryptionState state) = 0;
};

class MediaRoom {
 public:
  virtual ~MediaRoom() = default;
  // Null stops the events.
  virtual void setListener(MediaRoomListener* listener) = 0;
  virtual async::Task<void> connect(std::string url, std::string token, ConnectOptions options) = 0;
  virtual async::Task<void> disconnect() = 0;
  // The options the client keeps for its next reconnection.
  virtual ConnectOptions connectOptions() const = 0;
  virtual void setConnectOptions(ConnectOptions options) = 0;
  virtual std::vector<std::shared_ptr<MediaParticipant>> remoteParticipants() const = 0;
  virtual bool hasLocalParticipant() const = 0;
  virtual async::Task<void> setMicrophoneEnabled(bool enabled) = 0;
  virtual bool hasEncryption() const = 0;
  // The key index outgoing frames are encrypted with.
  virtual async::Task<void> setKeyIndex(int index) = 0;
  virtual void dispose() = 0;
};

// Room settings: AES-GCM frame encryption through `keys`; audio only, captured with echo
// cancellation, noise suppression and gain control, published with DTX and RED.
struct MediaRoomOptions {
  std::shared_ptr<RoomKeyProvider> keys;
  bool echoCancellation = true;
  bool noiseSuppression = true;
  bool autoGainControl = true;
  bool dtx = true;
  bool red = true;
};

class RoomMediaClient {
 public:
  virtual ~RoomMediaClient() = default;
  // The application manages the audio session itself.
  virtual void setManualAudioSession() = 0;
  virtual async::Task<std::shared_ptr<FrameKeyProvider>> createKeyProvider(KeyProviderOptions options) = 0;
  virtual std::shared_ptr<MediaRoom> createRoom(MediaRoomOptions options) = 0;
};

}  // namespace plimo::rooms
