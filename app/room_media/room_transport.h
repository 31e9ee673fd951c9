#pragma once

// The media side of a room: the publisher and the subscriber peer connections to the room media
// service, the microphone track, the received audio per participant and the frame cryptor with its
// keys. It lives in the call media module (libplimo_call_webrtc.so, the one copy of the WebRTC stack
// in the process) behind its own entry point; the core drives it through these interfaces and never
// links the stack. The signalling carries what this produces (SDP, candidates) to the service and
// hands back what the service sends, as strings.
//
// Threads: made and called on one thread; every callback and listener call reaches that thread's
// thread-default main context later, from an idle source (never inside the call that caused it, never
// after close or destruction). An empty error text means success. Frames are encrypted and decrypted
// on the stack's threads; what the cryptor reports is posted to the loop on a change of state only.
//
// Encryption: with a key store, every sent audio frame is encrypted with the local participant's key
// at the key index last given to setKeyIndex, and nothing is sent while that key is not set. Every
// received frame is decrypted with its participant's key at the frame's own key index; a frame that
// does not decrypt, or that is a clear frame (the unencrypted marker, or any trailer a server
// announces), is never played.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/calls/webrtc/rtc_port.h"
#include "app/rooms/room_media_client.h"

namespace plimo::room_media {

using calls::media::AudioDevice;
using calls::media::DevicesDone;
using calls::media::Done;
using calls::media::SdpDone;
using calls::media::StatsDone;
using calls::media::TestAudioLevels;

enum class PeerRole { publisher, subscriber };

// One ICE candidate as the service's trickle messages carry it.
struct IceCandidate {
  std::string candidate;  // "candidate:..." line
  std::string sdpMid;
  int sdpMLineIndex = 0;
};

// A received audio track as the subscriber's offer names it: the service puts the publishing
// participant's and the track's ids in the stream id, and the track's id in the track id.
struct RemoteAudio {
  std::string streamId;
  std::string trackId;
};

// What the frame cryptor did, summed over the transport's life (for statistics and tests).
struct FrameCounts {
  int64_t encrypted = 0;
  // Outgoing frames dropped because the local key was not set yet.
  int64_t heldBack = 0;
  int64_t decrypted = 0;
  // Received frames dropped: no key at their index, or the track not bound to a participant yet.
  int64_t missingKey = 0;
  // Received frames whose tag did not verify or whose trailer was malformed.
  int64_t failed = 0;
  // Received clear frames (the unencrypted marker) refused.
  int64_t refusedClear = 0;
};

// The keys of one room's participants, shared by its transports: per identity a ring of key slots
// (KeyProviderOptions::keyRingSize, 16), each key derived from its key text (the text's bytes are the
// key material) as the service's clients derive frame keys.
class FrameKeyStore {
 public:
  virtual ~FrameKeyStore() = default;
  // Derives the key of `keyText` off the loop and puts it at `index` of `identity`'s ring; `done`
  // on the loop, with an error text for an index outside the ring or after dispose. The key text is
  // never logged.
  virtual void setKey(std::string identity, int index, std::string keyText, Done done) = 0;
  // Wipes every key; frames after it find none.
  virtual void dispose() = 0;
};

// The store as the room's FrameKeyProvider (room_media_client.h); the room finds the store through
// store() when it makes its transport.
class ModuleFrameKeyProvider final : public rooms::FrameKeyProvider {
 public:
  explicit ModuleFrameKeyProvider(std::shared_ptr<FrameKeyStore> store) : _store(std::move(store)) {}
  // Fails with std::runtime_error carrying the store's error text.
  async::Task<void> setKey(std::string identity, int index, std::string keyText) override;
  void dispose() override;
  const std::shared_ptr<FrameKeyStore>& store() const { return _store; }

 private:
  std::shared_ptr<FrameKeyStore> _store;
};

struct RoomTransportOptions {
  std::vector<rooms::MediaIceServer> iceServers;
  bool relayOnly = false;
  // Only loopback network interfaces (tests on 127.0.0.1).
  bool loopbackOnly = false;
  // Microphone processing; off where a test measures a tone (together they pull one down ~8x).
  bool echoCancellation = true;
  bool noiseSuppression = true;
  bool autoGainControl = true;
  bool dtx = true;
  // The stack's test audio device instead of the sound server: it records a tone of `toneHz` and
  // measures `listenHz` in what it plays (testAudioLevels).
  bool testAudio = false;
  int toneHz = 440;
  int listenHz = 440;
};

class RoomTransportListener {
 public:
  virtual ~RoomTransportListener() = default;
  virtual void onCandidate(PeerRole role, IceCandidate candidate) = 0;
  // Standard ICE connection state names ("checking", "connected", "disconnected", "failed", ...).
  virtual void onIceState(PeerRole role, std::string state) = 0;
  // A received audio track appeared on the subscriber (with frame keys, its frames are dropped until
  // bindRemote names its participant).
  virtual void onRemoteAudio(RemoteAudio track) = 0;
  virtual void onRemoteAudioEnded(RemoteAudio track) = 0;
  // The cryptor's state for one remote participant changed: ok, missingKey, decryptionFailed, or
  // other for clear frames refused.
  virtual void onEncryptionState(std::string identity, rooms::EncryptionState state) = 0;
};

class RoomTransport {
 public:
  // Closes both connections.
  virtual ~RoomTransport() = default;
  // Null stops the listener calls.
  virtual void setListener(RoomTransportListener* listener) = 0;
  // The ICE servers of both connections from now on (and of an ICE restart). Error text or "".
  virtual std::string setIceServers(std::vector<rooms::MediaIceServer> servers, bool relayOnly) = 0;

  // The local participant's identity: whose key encrypts what is sent.
  virtual void setLocalIdentity(std::string identity) = 0;
  // The key index outgoing frames use (0..ring size - 1); frames wait for the key at that index.
  virtual void setKeyIndex(int index) = 0;

  // Publisher: adds the microphone track (send only) on the first call; the offer that follows
  // carries it. Error text or "".
  virtual std::string publishMicrophone() = 0;
  // The microphone track's id (the client id the signalling announces with add_track); "" before.
  virtual std::string microphoneTrackId() const = 0;
  // Removes the track from the publisher and stops it.
  virtual void unpublishMicrophone() = 0;
  // A muted microphone sends silence frames (few, with DTX) and keeps its place.
  virtual void setMicrophoneMuted(bool muted) = 0;
  // Makes the publisher's offer (with an ICE restart when asked) and sets it as local description.
  virtual void publisherOffer(bool iceRestart, SdpDone done) = 0;
  virtual void publisherAnswer(std::string sdp, Done done) = 0;

  // Subscriber: takes the service's offer, makes the answer and sets it as local description.
  virtual void subscriberOffer(std::string sdp, SdpDone done) = 0;

  virtual void addCandidate(PeerRole role, IceCandidate candidate, Done done) = 0;

  // Binds a received track to the participant whose key ring decrypts it (the signalling knows whose
  // track id it is). With frame keys, a track never bound plays nothing.
  virtual void bindRemote(std::string trackId, std::string identity) = 0;
  // Reception of one participant's audio on this device only (every track of theirs, later ones too).
  virtual void setParticipantEnabled(std::string identity, bool enabled) = 0;

  // The sound server's devices and the choice of the ones this transport records from and plays
  // into, as the call module does it (none with the test audio device).
  virtual void audioDevices(DevicesDone done) = 0;
  virtual void setAudioDevice(bool input, std::string id, Done done) = 0;

  // W3C statistics of one connection (each report a map plus "id" and "type").
  virtual void stats(PeerRole role, StatsDone done) = 0;
  virtual FrameCounts frameCounts() const = 0;
  // RoomTransportOptions::testAudio only.
  virtual TestAudioLevels testAudioLevels() = 0;

  // Closes both connections and the microphone; no callback runs after it. Safe to call twice.
  virtual void close() = 0;
};

// The module's room side, process-wide.
class RoomMediaModule {
 public:
  virtual ~RoomMediaModule() = default;
  virtual std::shared_ptr<FrameKeyStore> makeKeys(const rooms::KeyProviderOptions& options) = 0;
  // Null store: no frame encryption; else a store this module made (makeKeys). Null with `error` set
  // when the stack did not start.
  virtual std::unique_ptr<RoomTransport> makeTransport(const RoomTransportOptions& options,
                                                       std::shared_ptr<FrameKeyStore> keys, std::string& error) = 0;
};

// The module could not be loaded, or its stack did not start; a room maps it to the join error
// "livekit_unavailable".
class TransportUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loader (app/calls/room_transport_loader.cc, in plimo_calls): opens the call media module on the
// first use, never before; throws TransportUnavailable. Call on the loop thread the transport answers on.
RoomMediaModule& roomMediaModule();
std::unique_ptr<RoomTransport> loadRoomTransport(const RoomTransportOptions& options,
                                                 std::shared_ptr<FrameKeyStore> keys);
std::shared_ptr<FrameKeyStore> loadFrameKeyStore(const rooms::KeyProviderOptions& options);

}  // namespace plimo::room_media

// The module's room entry point: its room side (never freed), or null with a g_malloc'ed error text.
extern "C" {
using PlimoRoomMediaFn = plimo::room_media::RoomMediaModule* (*)(char** error);
}
