/*
 * Lets room code run without a media library: public fields serve both as the script a test writes
 * beforehand and as the record it reads afterwards. FakeRoomClient hands out one shared provider
 * and one shared room, so participants, gates and failures can be prepared on them before the code
 * under test asks for either. A gate is an optional Deferred that the call awaits when it is set.
 * FakeKeys plays the key agreement: a key goes into the ring first, then the switch is announced
 * to the listeners. MemoryDeviceKeys gives its base class a read and a write lambda over a map.
 */
#pragma once

// A fake of the room media client: rooms, participants and publications in memory, every call
// recorded, connect and the key provider optionally held back until the test lets them go, and a
// failure injectable into key loads. Events are raised by the test through the listener. Also a
// device key store in memory for the room calls' tests.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/async/deferred.h"
#include "app/rooms/room_key_provider.h"
#include "app/rooms/room_keys.h"
#include "app/rooms/room_media_client.h"
#include "plimo_room_crypto/session/device_key_store.h"

namespace plimo::rooms::testing {

struct FakePublication final : MediaPublication {
  std::string sid;
  std::string identity;
  TrackKind trackKind = TrackKind::audio;
  TrackSource trackSource = TrackSource::microphone;
  // What encryption() answers: none is a track announced as clear, while nullopt is a track that
  // announced nothing.
  std::optional<FrameEncryption> announced = FrameEncryption::gcm;
  bool isMuted = false;
  bool subscribed = false;
  bool enabled = true;
  bool trackDisabled = false;
  bool trackStopped = false;
  // Counts requests to subscribe but not to unsubscribe, so zero proves the track was not taken up
  // even briefly, which `subscribed` alone could not show.
  int subscribeCalls = 0;

  std::string trackSid() const override { return sid; }
  std::string participantIdentity() const override { return identity; }
  TrackKind kind() const override { return trackKind; }
  TrackSource source() const override { return trackSource; }
  std::optional<FrameEncryption> encryption() const override { return announced; }
  bool muted() const override { return isMuted; }
  async::Task<void> setSubscribed(bool on) override {
    if (on) ++subscribeCalls;
    subscribed = on;
    co_return;
  }
  async::Task<void> setEnabled(bool on) override {
    enabled = on;
    co_return;
  }
  // Takes effect at once, unlike stopTrack, which is a task. A test can therefore check the
  // disabling before any queued work has run.
  void disableTrack() override { trackDisabled = true; }
  async::Task<void> stopTrack() override {
    trackStopped = true;
    co_return;
  }
};

struct FakeParticipant final : MediaParticipant {
  std::string who;
  std::vector<std::shared_ptr<FakePublication>> pubs;

  std::string identity() const override { return who; }
  // A vector of derived pointers does not convert to a vector of base pointers, so a new one is
  // built from the range. The publications stay shared, and changes made through it show in the
  // test's own pointers.
  std::vector<std::shared_ptr<MediaPublication>> publications() const override {
    return {pubs.begin(), pubs.end()};
  }
  std::shared_ptr<MediaPublication> publication(const std::string& sid) const override {
    for (const auto& p : pubs) {
      if (p->sid == sid) return p;
    }
    return nullptr;
  }
  std::shared_ptr<FakePublication> addAudio(std::string sid, std::optional<FrameEncryption> encryption = FrameEncryption::gcm) {
    auto p = std::make_shared<FakePublication>();
    p->sid = std::move(sid);
    // Copies the participant's identity as it is now, so `who` must be set before a track is
    // added; addRemote does that.
    p->identity = who;
    p->announced = encryption;
    pubs.push_back(p);
    return p;
  }
};

struct FakeKeyProvider final : FrameKeyProvider {
  std::vector<std::tuple<std::string, int, std::string>> keys;
  bool failNext = false;
  bool disposed = false;
  async::Task<void> setKey(std::string identity, int index, std::string text) override {
    if (failNext) {
      // Cleared before the throw, so one load is refused and the next succeeds. The refused key is
      // not recorded.
      failNext = false;
      throw std::runtime_error("key slot refused");
    }
    keys.emplace_back(std::move(identity), index, std::move(text));
    co_return;
  }
  void dispose() override { disposed = true; }
};

struct FakeRoom final : MediaRoom {
  // Not owned. Tests raise connection events through it, such as onReconnecting.
  MediaRoomListener* listener = nullptr;
  MediaRoomOptions options;
  ConnectOptions connected;
  // Starts equal to `connected` and is then replaced by setConnectOptions, so a later change of
  // relay servers can be told from what connect was given.
  ConnectOptions kept;
  std::string url;
  std::string token;
  std::optional<async::Deferred<void>> connectGate;
  std::optional<std::string> connectFailure;
  std::optional<std::string> disconnectFailure;
  std::vector<std::shared_ptr<FakeParticipant>> remotes;
  std::vector<bool> micCalls;
  std::vector<int> keyIndexes;
  bool didConnect = false;
  bool disconnected = false;
  bool disposed = false;

  void setListener(MediaRoomListener* l) override { listener = l; }
  async::Task<void> connect(std::string u, std::string t, ConnectOptions o) override {
    url = std::move(u);
    token = std::move(t);
    connected = o;
    kept = o;
    // The address, token and options are recorded before this wait, so a non-empty token tells a
    // test that connect was reached and is being held.
    if (connectGate) co_await connectGate->wait();
    // Checked after the gate, so a held connect can still be made to fail. On failure didConnect
    // stays false and no onConnected is raised.
    if (connectFailure) throw std::runtime_error(*connectFailure);
    didConnect = true;
    if (listener) listener->onConnected();
  }
  async::Task<void> disconnect() override {
    // Set before the possible throw, so a failing disconnect still counts as attempted.
    disconnected = true;
    if (disconnectFailure) throw std::runtime_error(*disconnectFailure);
    co_return;
  }
  ConnectOptions connectOptions() const override { return kept; }
  void setConnectOptions(ConnectOptions o) override { kept = std::move(o); }
  std::vector<std::shared_ptr<MediaParticipant>> remoteParticipants() const override {
    return {remotes.begin(), remotes.end()};
  }
  bool local = true;
  bool hasLocalParticipant() const override { return local; }
  async::Task<void> setMicrophoneEnabled(bool on) override {
    micCalls.push_back(on);
    co_return;
  }
  bool hasEncryption() const override { return true; }
  async::Task<void> setKeyIndex(int index) override {
    keyIndexes.push_back(index);
    co_return;
  }
  void dispose() override { disposed = true; }

  // The last request decides; with no request yet the microphone counts as off.
  bool micOn() const { return !micCalls.empty() && micCalls.back(); }
  std::shared_ptr<FakeParticipant> addRemote(std::string identity) {
    auto p = std::make_shared<FakeParticipant>();
    p->who = std::move(identity);
    remotes.push_back(p);
    return p;
  }
};

struct FakeRoomClient final : RoomMediaClient {
  std::shared_ptr<FakeKeyProvider> provider = std::make_shared<FakeKeyProvider>();
  std::shared_ptr<FakeRoom> room = std::make_shared<FakeRoom>();
  std::optional<async::Deferred<void>> providerGate;
  std::optional<KeyProviderOptions> providerOptions;
  bool manualAudio = false;
  int roomsMade = 0;

  void setManualAudioSession() override { manualAudio = true; }
  async::Task<std::shared_ptr<FrameKeyProvider>> createKeyProvider(KeyProviderOptions o) override {
    providerOptions = o;
    // The options are recorded before the wait, so they can be read while the provider is held
    // back.
    if (providerGate) co_await providerGate->wait();
    co_return provider;
  }
  // Returns the same room each time and only replaces its options. A test that makes a second call
  // with a fresh state has to assign a new FakeRoom first.
  std::shared_ptr<MediaRoom> createRoom(MediaRoomOptions o) override {
    ++roomsMade;
    room->options = std::move(o);
    return room;
  }
};

// Keys whose events, phase and ring the test sets.
struct FakeKeys final : RoomKeyAgreement {
  int starts = 0;
  int retries = 0;
  bool failStart = false;
  async::Task<void> start() override {
    // Counted before the failure, so a refused start shows up too.
    ++starts;
    if (failStart) throw std::runtime_error("no device key");
    co_return;
  }
  void retry() override { ++retries; }

  std::string own = "p_00000000000000aa";
  std::map<uint64_t, Listener> listeners;
  uint64_t last = 0;
  room_crypto::KeyPhase keyPhase = room_crypto::KeyPhase::waiting;
  uint32_t current = 0;
  std::map<uint32_t, room_crypto::RoomKey> ring;
  int invalidKeyCalls = 0;
  bool disposed = false;

  std::string identity() const override { return own; }
  uint64_t listen(Listener l) override {
    // Ids begin at 1 and are not reused after unlisten, so a stale id cannot remove a newer
    // listener.
    listeners[++last] = std::move(l);
    return last;
  }
  void unlisten(uint64_t id) override { listeners.erase(id); }
  room_crypto::KeyPhase phase() const override { return keyPhase; }
  uint32_t epoch() const override { return current; }
  // Looked up from `current` on every call, so it is empty when the epoch was moved without a key
  // being added.
  std::optional<room_crypto::RoomKey> currentKey() const override { return keyForEpoch(current); }
  std::optional<room_crypto::RoomKey> keyForEpoch(int64_t epoch) const override {
    auto found = ring.find(static_cast<uint32_t>(epoch));
    if (found == ring.end()) return std::nullopt;
    return found->second;
  }
  void onInvalidKey() override { ++invalidKeyCalls; }
  void dispose() override {
    disposed = true;
    if (disposedFlag) *disposedFlag = true;
  }
  // Outlives the keys, for tests whose owner destroys them.
  bool* disposedFlag = nullptr;

  void emit(const room_crypto::KeyClientEvent& event) {
    // Iterates over a copy, so a listener may call listen or unlisten while handling the event.
    // One removed midway still gets this event.
    auto copy = listeners;
    for (auto& [id, l] : copy) l(event);
  }
  // Puts the key of `epoch` in force, as the key client does before it reports the switch.
  room_crypto::RoomKey addKey(uint32_t epoch, uint8_t fill) {
    // The key is 32 bytes of `fill`, which lets a test compute the expected text itself. Only the
    // ring changes here; the epoch and phase wait for switchTo.
    room_crypto::RoomKey key(epoch, room_crypto::Bytes(32, fill));
    ring.insert_or_assign(epoch, key);
    return key;
  }
  // Epoch and phase are set before the event goes out, so a listener that reads them sees the new
  // state. The ring is not checked, which allows a switch to an epoch without a key.
  void switchTo(uint32_t epoch) {
    current = epoch;
    keyPhase = room_crypto::KeyPhase::ready;
    room_crypto::KeyClientEvent event{.kind = room_crypto::KeyClientEvent::Kind::switched};
    event.epoch = epoch;
    emit(event);
  }
};

// The device's room key pair stored in a map, as the secret store would keep it.
class MemoryDeviceKeys final : public room_crypto::StoredDeviceKeyStore {
 public:
  // The base is constructed before `stored` and `hanging`, so the lambdas must not run until this
  // constructor is done. They hold `this`, which ties them to this one object.
  MemoryDeviceKeys()
      : StoredDeviceKeyStore(
            [this](std::string key) -> async::Task<std::optional<std::string>> {
              // A keyring that never answers (a prompt no one sees) holds every read here.
              if (hanging) co_await async::Deferred<void>(*hanging).wait();
              auto found = stored.find(key);
              co_return found == stored.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            [this](std::string key, std::string value) -> async::Task<void> {
              stored[key] = value;
              co_return;
            }) {}
  std::map<std::string, std::string> stored;
  // A read waits on a copy of this, so a test may resolve it and reset it while that read is still
  // suspended. Writes are not held.
  std::optional<async::Deferred<void>> hanging;
};

}  // namespace plimo::rooms::testing
