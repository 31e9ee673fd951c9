// The room transport on the stack (room_transport.h): two connections of one stack copy, the
// publisher sending the microphone and the subscriber receiving what the service forwards, with the
// frame cryptors on the microphone's sender and on every received track. The module's room entry
// point is at the end.

#include <glib.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/calls/opus_tuning.h"
#include "app/calls/webrtc/later_on_loop.h"
#include "app/calls/webrtc/room_cryptor.h"
#include "app/calls/webrtc/room_key_store.h"
#include "app/calls/webrtc/rtc_stack.h"
#include "app/room_media/room_transport.h"

#include "api/rtp_transceiver_interface.h"

namespace plimo::calls::media {
namespace {

using room_media::IceCandidate;
using room_media::PeerRole;
using room_media::RemoteAudio;

// An empty username or credential is left out rather than written as an empty string, and a
// transport policy is named only when relaying is asked for.
Json configJson(const std::vector<rooms::MediaIceServer>& servers, bool relayOnly) {
  Json list = Json::array();
  for (const rooms::MediaIceServer& server : servers) {
    Json entry = Json::object();
    entry["urls"] = server.urls;
    if (!server.username.empty()) entry["username"] = server.username;
    if (!server.credential.empty()) entry["credential"] = server.credential;
    list.push_back(std::move(entry));
  }
  Json config = Json::object();
  config["iceServers"] = std::move(list);
  if (relayOnly) config["iceTransportPolicy"] = "relay";
  return config;
}

// Only the codec's type is lowered, so `name` must be given in lower case.
bool isAudio(const webrtc::RtpCodecCapability& codec, const char* name) {
  std::string mime = codec.mime_type();
  for (char& c : mime) c = static_cast<char>(g_ascii_tolower(c));
  return mime == name;
}

class NativeRoomTransport;

// The stack's events of one connection, on its signalling thread, carried to the loop.
class RoomObserver final : public webrtc::PeerConnectionObserver {
 public:
  RoomObserver(NativeRoomTransport* transport, PeerRole role) : _transport(transport), _role(role) {}
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
  void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
  void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

 private:
  NativeRoomTransport* _transport;
  PeerRole _role;
};

// The connection holds a plain pointer to its observer, so the observer is declared first and thus
// destroyed last. A null `pc` means not started or already closed.
struct Peer {
  std::unique_ptr<RoomObserver> observer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
};

// A received audio track as the loop knows it. `identity` stays empty until a bind names the
// participant, and openIncoming plays nothing for an empty identity.
struct Remote {
  RemoteAudio ids;
  std::string identity;
  rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
  rtc::scoped_refptr<ReceiveCryptor> cryptor;
};

class NativeRoomTransport final : public room_media::RoomTransport {
 public:
  // Without a store the cryptors get no keys and frames go unencrypted. `report` runs on the
  // stack's threads, so it only posts; it holds `life` by value so the loop can tell whether the
  // transport is still there before touching `this`.
  NativeRoomTransport(const room_media::RoomTransportOptions& options, std::shared_ptr<NativeKeyStore> keys)
      : _stack(stackOptions(options)), _options(options), _store(std::move(keys)) {
    _shared->keys = _store ? _store->keys() : nullptr;
    _shared->report = [context = _stack.context(), life = _life, this](std::string identity,
                                                                        rooms::EncryptionState state) {
      laterOnLoop(context, [life, this, identity = std::move(identity), state] {
        if (life->alive && _listener) _listener->onEncryptionState(identity, state);
      });
    };
  }

  ~NativeRoomTransport() override { close(); }

  // Brings up the stack, then both connections, and returns an empty string on success. The first
  // failure ends it with the reason; what was already made is left to close, which the destructor
  // calls.
  std::string start() {
    std::string error = _stack.start(_options.loopbackOnly);
    if (!error.empty()) return error;
    const Json config = configJson(_options.iceServers, _options.relayOnly);
    for (PeerRole role : {PeerRole::publisher, PeerRole::subscriber}) {
      Peer& peer = peerOf(role);
      peer.observer = std::make_unique<RoomObserver>(this, role);
      webrtc::PeerConnectionDependencies deps(peer.observer.get());
      auto made = _stack.factory()->CreatePeerConnectionOrError(configOf(config), std::move(deps));
      if (!made.ok()) return errorOf(made.error());
      peer.pc = made.MoveValue();
    }
    // What the subscriber receives plays while the room is on, with or without a microphone.
    _stack.holdPlayback(true);
    return {};
  }

  // ---- From the observers (signalling thread)

  GMainContext* context() const { return _stack.context(); }
  const std::shared_ptr<Life>& life() const { return _life; }
  // On the loop, while alive.
  void notifyIce(PeerRole role, const std::string& state) {
    if (_listener) _listener->onIceState(role, state);
  }
  void notifyCandidate(PeerRole role, const IceCandidate& candidate) {
    if (_listener) _listener->onCandidate(role, candidate);
  }

  // A received audio track: its cryptor goes on before any frame can arrive.
  void trackArrived(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
    if (receiver->media_type() != cricket::MEDIA_TYPE_AUDIO) return;
    // Always one, also without keys: silencing a participant goes through it. Set once only: the
    // stack refuses a second transformer on a receiver.
    rtc::scoped_refptr<ReceiveCryptor> cryptor = rtc::make_ref_counted<ReceiveCryptor>(_shared);
    receiver->SetDepacketizerToDecoderFrameTransformer(cryptor);
    RemoteAudio ids;
    std::vector<std::string> streams = receiver->stream_ids();
    ids.streamId = streams.empty() ? std::string() : streams.front();
    // This id is the key in `_remotes` and the one bindRemote is matched against. trackEnded has
    // to work it out the same way, or the entry would not be found again.
    ids.trackId = receiver->track() ? receiver->track()->id() : receiver->id();
    // This is still the signalling thread, while the maps and the listener belong to the loop. The
    // receiver and cryptor travel as counted references, so they last until the posted work runs.
    laterOnLoop(context(), [life = _life, this, receiver, cryptor, ids] {
      if (!life->alive) return;
      Remote& remote = _remotes[ids.trackId];
      remote.ids = ids;
      remote.receiver = receiver;
      remote.cryptor = cryptor;
      // A bind can come before its track: bindRemote("t1", "anna") with no t1 yet leaves "anna"
      // waiting, and it is applied here. This comes before the listener is told, so by then the
      // track is bound and, if need be, silenced.
      if (auto bound = _pendingBinds.find(ids.trackId); bound != _pendingBinds.end()) {
        applyBind(remote, bound->second);
        _pendingBinds.erase(bound);
      }
      if (_listener) _listener->onRemoteAudio(ids);
    });
  }

  void trackEnded(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
    const std::string trackId = receiver->track() ? receiver->track()->id() : receiver->id();
    laterOnLoop(context(), [life = _life, this, trackId] {
      if (!life->alive) return;
      auto found = _remotes.find(trackId);
      if (found == _remotes.end()) return;
      // Copied, because the entry it sits in is erased before the listener is called.
      RemoteAudio ids = found->second.ids;
      _remotes.erase(found);
      if (_listener) _listener->onRemoteAudioEnded(ids);
    });
  }

  // ---- RoomTransport

  void setListener(room_media::RoomTransportListener* listener) override { _listener = listener; }

  std::string setIceServers(std::vector<rooms::MediaIceServer> servers, bool relayOnly) override {
    _options.iceServers = std::move(servers);
    _options.relayOnly = relayOnly;
    const auto asked = configOf(configJson(_options.iceServers, relayOnly));
    for (PeerRole role : {PeerRole::publisher, PeerRole::subscriber}) {
      Peer& peer = peerOf(role);
      if (!peer.pc) return "the transport is closed";
      // Starting from the current configuration and replacing only the servers and the transport
      // policy leaves the connection's other settings as they are.
      auto next = peer.pc->GetConfiguration();
      next.servers = asked.servers;
      next.type = asked.type;
      std::string error = errorOf(peer.pc->SetConfiguration(next));
      if (!error.empty()) return error;
    }
    return {};
  }

  // The cryptors work on the stack's threads, so the string is changed under a lock; the key index
  // is an atomic and needs none.
  void setLocalIdentity(std::string identity) override {
    std::lock_guard lock(_shared->identityMutex);
    _shared->localIdentity = std::move(identity);
  }

  void setKeyIndex(int index) override { _shared->keyIndex.store(index); }

  // Opens the microphone, adds it to the publisher as a send-only transceiver, attaches the
  // cryptor when there are keys and narrows the codecs to Opus. The service learns of it only
  // through a publisherOffer that follows. A call while a microphone is published succeeds without
  // doing anything.
  std::string publishMicrophone() override {
    if (!_publisher.pc) return "the transport is closed";
    if (_mic) return {};
    cricket::AudioOptions processing;
    processing.echo_cancellation = _options.echoCancellation;
    processing.noise_suppression = _options.noiseSuppression;
    processing.auto_gain_control = _options.autoGainControl;
    // The high-pass filter has no option of its own: it is off only when the three others are all
    // off.
    processing.highpass_filter = _options.echoCancellation || _options.noiseSuppression || _options.autoGainControl;
    std::string error;
    std::unique_ptr<NativeMic> mic = _stack.openMic(processing, error);
    if (!mic) return error;
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {mic->track()->id()};
    auto added = _publisher.pc->AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(mic->track()), init);
    if (!added.ok()) return errorOf(added.error());
    _micTransceiver = added.MoveValue();
    // Before the first negotiation, so the first encoded frame already meets the cryptor.
    if (_shared->keys) _micTransceiver->sender()->SetEncoderToPacketizerFrameTransformer(rtc::make_ref_counted<SendCryptor>(_shared));
    // Opus alone: the cryptor must see one codec's frames, never a RED bundle a server may unwrap.
    webrtc::RtpCapabilities caps = _stack.factory()->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_AUDIO);
    std::vector<webrtc::RtpCodecCapability> codecs;
    for (const auto& codec : caps.codecs) {
      if (isAudio(codec, "audio/opus")) codecs.push_back(codec);
    }
    // An empty list would ask for the defaults, so without Opus among the capabilities the
    // preferences are left alone.
    if (!codecs.empty()) {
      error = errorOf(_micTransceiver->SetCodecPreferences(codecs));
      if (!error.empty()) return error;
    }
    _mic = std::move(mic);
    return {};
  }

  std::string microphoneTrackId() const override { return _mic ? _mic->track()->id() : std::string(); }

  // Ends sending first, then stops and drops the microphone. The pointers are tested, so nothing
  // happens when none is published. The far side learns of the removal through the next offer.
  void unpublishMicrophone() override {
    if (_micTransceiver && _publisher.pc) {
      _publisher.pc->RemoveTrackOrError(_micTransceiver->sender());
      _micTransceiver->StopStandard();
    }
    _micTransceiver = nullptr;
    if (_mic) _mic->stop();
    _mic = nullptr;
  }

  // The transceiver is left as it is, so no new offer is needed. Without a microphone the call
  // does nothing, and the wish is not kept for one published later.
  void setMicrophoneMuted(bool muted) override {
    if (_mic) _mic->setEnabled(!muted);
  }

  // Creates the offer, tunes it and sets it as the local description. `done` gets the SDP only
  // after that last step worked, and it is the tuned text, the same the connection was given.
  void publisherOffer(bool iceRestart, SdpDone done) override {
    if (!_publisher.pc) return failSdp(std::move(done));
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.ice_restart = iceRestart;
    options.offer_to_receive_audio = 0;
    auto made = [this, done](std::string sdp, std::string error) mutable {
      if (!error.empty()) return done({}, error);
      setLocalThen(_publisher, "offer", tuned(sdp), std::move(done));
    };
    _publisher.pc->CreateOffer(rtc::make_ref_counted<SdpObserver>(context(), _life, std::move(made)).get(), options);
  }

  void publisherAnswer(std::string sdp, Done done) override {
    // The sender takes its Opus settings (DTX among them) from the answer it is given.
    setRemote(_publisher, "answer", tuned(sdp), std::move(done));
  }

  // Sets the service's offer as it came, creates an answer, tunes it and sets it locally; `done`
  // then gets that answer. An error on the way ends the chain with an empty SDP and the reason.
  void subscriberOffer(std::string sdp, SdpDone done) override {
    setRemote(_subscriber, "offer", sdp, [this, done](std::string error) mutable {
      if (!error.empty()) return done({}, error);
      // The connection may have been closed while the offer was being applied, so it is tested
      // again before use.
      if (!_subscriber.pc) return failSdp(std::move(done));
      auto made = [this, done](std::string answer, std::string error) mutable {
        if (!error.empty()) return done({}, error);
        setLocalThen(_subscriber, "answer", tuned(answer), std::move(done));
      };
      _subscriber.pc->CreateAnswer(rtc::make_ref_counted<SdpObserver>(context(), _life, std::move(made)).get(),
                                   webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    });
  }

  void addCandidate(PeerRole role, IceCandidate candidate, Done done) override {
    Peer& peer = peerOf(role);
    if (!peer.pc) return later(std::move(done), "the transport is closed");
    webrtc::SdpParseError parseError;
    std::unique_ptr<webrtc::IceCandidateInterface> ice(
        webrtc::CreateIceCandidate(candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate, &parseError));
    if (!ice) return later(std::move(done), "bad candidate: " + parseError.description);
    addIceCandidate(*peer.pc, std::move(ice), context(), _life, std::move(done));
  }

  // An identity for a track that has not arrived waits under the track id until trackArrived picks
  // it up; a second bind before that replaces the first. For a known track it takes effect at
  // once, also when the track was bound to someone else.
  void bindRemote(std::string trackId, std::string identity) override {
    auto found = _remotes.find(trackId);
    if (found == _remotes.end()) {
      _pendingBinds[trackId] = std::move(identity);
      return;
    }
    applyBind(found->second, identity);
  }

  // The wish is kept per identity, not per track: with "anna" disabled, a track bound to her
  // afterwards starts out silenced through applyBind. Tracks already bound to the identity are
  // changed here.
  void setParticipantEnabled(std::string identity, bool enabled) override {
    if (enabled) {
      _silenced.erase(identity);
    } else {
      _silenced.insert(identity);
    }
    for (auto& [trackId, remote] : _remotes) {
      if (remote.identity == identity) applyEnabled(remote);
    }
  }

  void audioDevices(DevicesDone done) override { _stack.audioDevices(std::move(done)); }
  void setAudioDevice(bool input, std::string id, Done done) override {
    _stack.setAudioDevice(input, std::move(id), std::move(done));
  }

  void stats(PeerRole role, StatsDone done) override {
    Peer& peer = peerOf(role);
    if (!peer.pc) {
      // Posted without the alive check that `later` makes, so it is delivered after close as well;
      // the lambda uses nothing of the transport.
      laterOnLoop(context(), [done = std::move(done)] { done({}, "the transport is closed"); });
      return;
    }
    // Without this GetStats may answer with a report the stack gathered a moment ago.
    peer.pc->ClearStatsCache();
    peer.pc->GetStats(rtc::make_ref_counted<StatsObserver>(context(), _life, std::move(done)).get());
  }

  room_media::FrameCounts frameCounts() const override { return _shared->snapshot(); }
  TestAudioLevels testAudioLevels() override { return _stack.testAudioLevels(); }

  // The order matters. `alive` goes first, so that work already posted finds it false and leaves
  // the transport alone; then the references to tracks and transceiver are let go, the connections
  // closed and the microphone stopped. A second call, such as the destructor's after an explicit
  // close, returns at once.
  void close() override {
    if (!_life->alive) return;
    _life->alive = false;
    _remotes.clear();
    _micTransceiver = nullptr;
    for (PeerRole role : {PeerRole::publisher, PeerRole::subscriber}) {
      Peer& peer = peerOf(role);
      if (!peer.pc) continue;
      // Read before Close, which moves the state to closed and would hide the failure.
      const bool failed =
          peer.pc->peer_connection_state() == webrtc::PeerConnectionInterface::PeerConnectionState::kFailed;
      peer.pc->Close();
      if (failed) {
        // As in the call engine: this stack aborts when it destroys a connection whose DTLS
        // handshake failed, so such a closed connection (and its observer) is kept instead.
        static_cast<void>(peer.pc.release());
        // The kept connection still points at its observer, so the observer must not be destroyed
        // either.
        static_cast<void>(peer.observer.release());
      }
      peer.pc = nullptr;
    }
    if (_mic) _mic->stop();
    _mic = nullptr;
    // Gives back the hold that start took.
    _stack.holdPlayback(false);
  }

 private:
  // Static because it runs in the constructor's initialiser list, before any member exists.
  static RtcOptions stackOptions(const room_media::RoomTransportOptions& options) {
    RtcOptions out;
    out.testAudio = options.testAudio;
    out.toneHz = options.toneHz;
    out.listenHz = options.listenHz;
    return out;
  }

  Peer& peerOf(PeerRole role) { return role == PeerRole::publisher ? _publisher : _subscriber; }

  std::string tuned(const std::string& sdp) const { return _options.dtx ? tuneOpus(sdp) : sdp; }

  // Reports an error on a later turn of the loop, so `done` does not run inside the method that
  // was called. It is dropped if the transport is no longer alive by then.
  void later(Done done, std::string error) {
    laterOnLoop(context(), [life = _life, done = std::move(done), error = std::move(error)] {
      if (life->alive) done(error);
    });
  }

  void failSdp(SdpDone done) {
    laterOnLoop(context(), [life = _life, done = std::move(done)] {
      if (life->alive) done({}, "the transport is closed");
    });
  }

  // The common path of the publisher's answer and the subscriber's offer. Faults found before the
  // connection is asked are reported through `later`; after that SetObserver carries `done`.
  void setRemote(Peer& peer, const char* type, const std::string& sdp, Done done) {
    if (!peer.pc) return later(std::move(done), "the transport is closed");
    // The remote certificate is only checked against a fingerprint the description carries.
    if (!hasFingerprint(sdp)) return later(std::move(done), "the remote description has no DTLS fingerprint");
    std::unique_ptr<webrtc::SessionDescriptionInterface> desc = parse(type, sdp, done);
    if (!desc) return;
    peer.pc->SetRemoteDescription(std::move(desc), rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface>(
                                                       rtc::make_ref_counted<SetObserver>(context(), _life, std::move(done))));
  }

  void setLocalThen(Peer& peer, const char* type, std::string sdp, SdpDone done) {
    if (!peer.pc) return failSdp(std::move(done));
    // Wraps `done` so that it gets the SDP only when setting it worked, and otherwise an empty
    // string with the error. parse can report through the same wrapper.
    Done set = [done, sdp](std::string error) { done(error.empty() ? sdp : std::string(), error); };
    std::unique_ptr<webrtc::SessionDescriptionInterface> desc = parse(type, sdp, set);
    if (!desc) return;
    peer.pc->SetLocalDescription(std::move(desc), rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface>(
                                                      rtc::make_ref_counted<SetObserver>(context(), _life, std::move(set))));
  }

  // `done` is moved from only on failure: a null result means it is already spent and the caller
  // just returns, otherwise the caller still has it. An unknown type gives null too.
  std::unique_ptr<webrtc::SessionDescriptionInterface> parse(const char* type, const std::string& sdp, Done& done) {
    absl::optional<webrtc::SdpType> kind = webrtc::SdpTypeFromString(type);
    webrtc::SdpParseError parseError;
    std::unique_ptr<webrtc::SessionDescriptionInterface> desc =
        kind ? webrtc::CreateSessionDescription(*kind, sdp, &parseError) : nullptr;
    if (!desc) later(std::move(done), "bad description: " + parseError.description);
    return desc;
  }

  // The identity must be stored before applyEnabled, which looks it up among the silenced ones. A
  // track moved from a silenced "anna" to a "ben" who is not silenced is therefore let through
  // again.
  void applyBind(Remote& remote, const std::string& identity) {
    remote.identity = identity;
    if (remote.cryptor) remote.cryptor->bind(identity);
    applyEnabled(remote);
  }

  void applyEnabled(Remote& remote) {
    if (remote.cryptor) remote.cryptor->setSilenced(_silenced.contains(remote.identity));
  }

  // First: the stack goes last, after every connection and track of it.
  RtcStack _stack;
  room_media::RoomTransportOptions _options;
  std::shared_ptr<NativeKeyStore> _store;
  std::shared_ptr<CryptorShared> _shared = std::make_shared<CryptorShared>();
  // Posted work keeps its own reference, so the flag can still be read after the transport is
  // gone.
  std::shared_ptr<Life> _life = std::make_shared<Life>();
  room_media::RoomTransportListener* _listener = nullptr;
  Peer _publisher;
  Peer _subscriber;
  std::unique_ptr<NativeMic> _mic;
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> _micTransceiver;
  std::map<std::string, Remote> _remotes;  // by track id
  std::map<std::string, std::string> _pendingBinds;
  std::set<std::string> _silenced;
};

// The transport may be gone when the posted work runs, so `t` is used there only after `alive` is
// seen to be true.
void RoomObserver::OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
  std::string name = iceName(state);
  laterOnLoop(_transport->context(), [life = _transport->life(), t = _transport, role = _role, name] {
    if (life->alive) t->notifyIce(role, name);
  });
}

// The candidate belongs to the stack and is there only for this call, so its parts are copied
// before posting. One that is null or has no text is dropped.
void RoomObserver::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  std::string text;
  if (!candidate || !candidate->ToString(&text) || text.empty()) return;
  IceCandidate out{text, candidate->sdp_mid(), candidate->sdp_mline_index()};
  laterOnLoop(_transport->context(), [life = _transport->life(), t = _transport, role = _role, out = std::move(out)] {
    if (life->alive) t->notifyCandidate(role, out);
  });
}

void RoomObserver::OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
  // Only the subscriber receives; the publisher's transceivers send only.
  if (_role == PeerRole::subscriber) _transport->trackArrived(transceiver->receiver());
}

void RoomObserver::OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
  if (_role == PeerRole::subscriber) _transport->trackEnded(receiver);
}

class NativeRoomModule final : public room_media::RoomMediaModule {
 public:
  std::shared_ptr<room_media::FrameKeyStore> makeKeys(const rooms::KeyProviderOptions& options) override {
    return std::make_shared<NativeKeyStore>(options);
  }

  // Null keys give a transport without encryption. A null result comes with its reason in `error`;
  // on success `error` is empty.
  std::unique_ptr<room_media::RoomTransport> makeTransport(const room_media::RoomTransportOptions& options,
                                                           std::shared_ptr<room_media::FrameKeyStore> keys,
                                                           std::string& error) override {
    std::shared_ptr<NativeKeyStore> store;
    if (keys) {
      // Only this module's stores hold key rings its cryptors can read.
      store = std::dynamic_pointer_cast<NativeKeyStore>(keys);
      if (!store) {
        error = "the frame keys were not made by the call media module";
        return nullptr;
      }
    }
    try {
      auto transport = std::make_unique<NativeRoomTransport>(options, std::move(store));
      error = transport->start();
      // Returning here destroys the half-started transport, and its destructor closes what start
      // had made.
      if (!error.empty()) return nullptr;
      return transport;
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
  }
};

}  // namespace
}  // namespace plimo::calls::media

// C linkage and default visibility let a loader find this by its plain name. The module belongs to
// this library and must not be deleted by the caller. An error text is made with g_strdup, so the
// caller frees it with g_free; `error` itself may be null.
extern "C" __attribute__((visibility("default"))) plimo::room_media::RoomMediaModule* plimo_room_media_module(
    char** error) {
  using namespace plimo::calls::media;
  if (std::string unusable = stackUnusable(); !unusable.empty()) {
    if (error) *error = g_strdup(unusable.c_str());
    return nullptr;
  }
  try {
    initOnce();
    // Made once, on the first call that gets this far; later calls return the same object.
    static NativeRoomModule module;
    return &module;
  } catch (const std::exception& e) {
    if (error) *error = g_strdup(e.what());
    return nullptr;
  }
}
