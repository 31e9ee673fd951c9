// The call media module: the one place that links the WebRTC stack (Debian's tg_owt). libappcore
// loads it with GModule on the first call (loadCallEngine), so the stack's size and threads never
// reach the start path. The module stays loaded once loaded: the stack keeps process-wide state.
//
// Each engine runs its own network, worker and signalling threads. Calls from the loop go through
// the stack's proxies (short blocking calls into its threads); the stack's answers come back on its
// threads and are carried to the loop's main context by an idle source, where they are dropped when
// their connection has gone.

#include "app/calls/webrtc/rtc_port.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/calls/webrtc/later_on_loop.h"
#include "app/calls/webrtc/rtc_stack.h"

#include "api/rtp_transceiver_interface.h"

namespace plimo::calls::media {
namespace {

class Observer final : public webrtc::PeerConnectionObserver {
 public:
  Observer(GMainContext* context, std::shared_ptr<Life> life) : _context(context), _life(std::move(life)) {}
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    std::string name = iceName(state);
    laterOnLoop(_context, [life = _life, name] {
      if (life->alive && life->iceState) life->iceState(name);
    });
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    std::string text;
    if (!candidate || !candidate->ToString(&text) || text.empty()) return;
    Json map = Json::object();
    map["candidate"] = text;
    map["sdpMid"] = candidate->sdp_mid().empty() ? Json() : Json(candidate->sdp_mid());
    map["sdpMLineIndex"] = candidate->sdp_mline_index();
    laterOnLoop(_context, [life = _life, map = std::move(map)] {
      if (life->alive && life->candidate) life->candidate(map);
    });
  }

 private:
  GMainContext* _context;
  std::shared_ptr<Life> _life;
};


class NativeConnection final : public RtcConnection {
 public:
  NativeConnection(GMainContext* context, rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory,
                   std::shared_ptr<Life> life, std::unique_ptr<Observer> observer)
      : _context(context), _factory(std::move(factory)), _life(std::move(life)), _observer(std::move(observer)) {}
  ~NativeConnection() override { close(); }

  // Second half of the making, after the connection exists.
  std::string start(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc) {
    _pc = std::move(pc);
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendRecv;
    // One encoding from the start, so the sender can be held before the first negotiation.
    init.send_encodings.emplace_back();
    auto added = _pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO, init);
    if (!added.ok()) return errorOf(added.error());
    _transceiver = added.MoveValue();
    return {};
  }

  void listen(std::function<void(Json)> candidate, std::function<void(std::string)> iceState) override {
    _life->candidate = std::move(candidate);
    _life->iceState = std::move(iceState);
  }

  void createOffer(bool iceRestart, SdpDone done) override {
    if (!usable(done)) return;
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    options.ice_restart = iceRestart;
    _pc->CreateOffer(rtc::make_ref_counted<SdpObserver>(_context, _life, std::move(done)).get(), options);
  }

  void createAnswer(SdpDone done) override {
    if (!usable(done)) return;
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    _pc->CreateAnswer(rtc::make_ref_counted<SdpObserver>(_context, _life, std::move(done)).get(), options);
  }

  void setLocal(std::string type, std::string sdp, Done done) override { set(true, type, sdp, std::move(done)); }
  void setRemote(std::string type, std::string sdp, Done done) override {
    // The remote certificate is only checked against a fingerprint the description carries; one
    // without leaves nothing to check, so it is refused here whatever the stack would allow.
    if (!hasFingerprint(sdp)) {
      later(std::move(done), "the remote description has no DTLS fingerprint");
      return;
    }
    set(false, type, sdp, std::move(done));
  }

  void addCandidate(std::optional<std::string> candidate, std::optional<std::string> mid,
                    std::optional<int> mLineIndex, Done done) override {
    if (!_pc) return later(std::move(done), "the connection is closed");
    webrtc::SdpParseError parseError;
    std::unique_ptr<webrtc::IceCandidateInterface> ice(webrtc::CreateIceCandidate(
        mid.value_or(""), mLineIndex.value_or(0), candidate.value_or(""), &parseError));
    if (!ice) return later(std::move(done), "bad candidate: " + parseError.description);
    addIceCandidate(*_pc, std::move(ice), _context, _life, std::move(done));
  }

  std::string setConfig(const Json& config) override {
    if (!_pc) return "the connection is closed";
    webrtc::PeerConnectionInterface::RTCConfiguration next = _pc->GetConfiguration();
    webrtc::PeerConnectionInterface::RTCConfiguration asked = configOf(config);
    next.servers = asked.servers;
    next.type = asked.type;
    return errorOf(_pc->SetConfiguration(next));
  }

  bool setSendActive(bool active) override {
    if (!_transceiver) return false;
    auto sender = _transceiver->sender();
    webrtc::RtpParameters parameters = sender->GetParameters();
    // The stack keeps the encoding count it made; one encoding is all an audio sender has.
    if (parameters.encodings.empty()) return false;
    for (auto& encoding : parameters.encodings) encoding.active = active;
    return sender->SetParameters(parameters).ok();
  }

  std::vector<bool> sendEncodings() override {
    std::vector<bool> out;
    if (!_pc || !_transceiver) return out;
    const std::string id = _transceiver->sender()->id();
    for (const auto& sender : _pc->GetSenders()) {
      if (sender->id() != id) continue;
      for (const auto& encoding : sender->GetParameters().encodings) out.push_back(encoding.active);
      break;
    }
    return out;
  }

  std::string setTrack(MicTrack* track) override {
    if (!_transceiver) return "the connection is closed";
    auto* mic = static_cast<NativeMic*>(track);
    return _transceiver->sender()->SetTrack(mic ? mic->track() : nullptr) ? std::string()
                                                                            : "the sender refused the track";
  }

  void adoptOffered() override {
    if (!_pc || !_transceiver) return;
    auto own = _transceiver->mid();
    if (own && !own->empty()) return;
    for (const auto& t : _pc->GetTransceivers()) {
      auto mid = t->mid();
      if (!mid || mid->empty()) continue;
      auto old = _transceiver;
      _transceiver = t;
      t->SetDirectionWithError(webrtc::RtpTransceiverDirection::kSendRecv);
      t->sender()->SetTrack(old->sender()->track().get());
      old->StopStandard();
      return;
    }
  }

  std::string preferRed(bool red) override {
    if (!_transceiver) return "the connection is closed";
    webrtc::RtpCapabilities caps = _factory->GetRtpReceiverCapabilities(cricket::MEDIA_TYPE_AUDIO);
    std::vector<webrtc::RtpCodecCapability> reds, opus, others;
    for (const auto& codec : caps.codecs) {
      std::string mime = codec.mime_type();
      for (char& c : mime) c = static_cast<char>(g_ascii_tolower(c));
      if (mime == "audio/red") {
        reds.push_back(codec);
      } else if (mime == "audio/opus") {
        opus.push_back(codec);
      } else {
        others.push_back(codec);
      }
    }
    std::vector<webrtc::RtpCodecCapability> order = red ? reds : opus;
    const auto& second = red ? opus : reds;
    order.insert(order.end(), second.begin(), second.end());
    order.insert(order.end(), others.begin(), others.end());
    return errorOf(_transceiver->SetCodecPreferences(order));
  }

  void setRemoteEnabled(bool enabled) override {
    if (!_pc) return;
    for (const auto& receiver : _pc->GetReceivers()) {
      auto track = receiver->track();
      if (track && track->kind() == webrtc::MediaStreamTrackInterface::kAudioKind) track->set_enabled(enabled);
    }
  }

  void stats(bool receiverOnly, StatsDone done) override {
    if (!_pc) {
      laterOnLoop(_context, [done = std::move(done)] { done({}, "the connection is closed"); });
      return;
    }
    auto observer = rtc::make_ref_counted<StatsObserver>(_context, _life, std::move(done));
    // The stack keeps a report for a short while, but stamps it in wall time and ages it in
    // monotonic time, so a kept report would never age: every sample asks for a fresh one.
    _pc->ClearStatsCache();
    if (receiverOnly) {
      _pc->GetStats(_transceiver->receiver(), observer);
    } else {
      _pc->GetStats(observer.get());
    }
  }

  void close() override {
    if (!_pc) return;
    _life->alive = false;
    _life->candidate = nullptr;
    _life->iceState = nullptr;
    _transceiver = nullptr;
    const bool failed =
        _pc->peer_connection_state() == webrtc::PeerConnectionInterface::PeerConnectionState::kFailed;
    _pc->Close();
    if (failed) {
      // This stack aborts the process when it destroys a connection whose DTLS handshake failed
      // (a certificate that did not match the fingerprint, say): such a closed connection is kept
      // for the rest of the process instead. It holds no socket or thread once closed.
      static_cast<void>(_pc.release());
      return;
    }
    _pc = nullptr;
  }

 private:
  template <class Fn>
  bool usable(Fn& done) {
    if (_pc) return true;
    laterOnLoop(_context, [done = std::move(done)] { done({}, "the connection is closed"); });
    return false;
  }

  void later(Done done, std::string error) {
    laterOnLoop(_context, [life = _life, done = std::move(done), error = std::move(error)] {
      if (life->alive) done(error);
    });
  }

  void set(bool local, const std::string& type, const std::string& sdp, Done done) {
    if (!_pc) return later(std::move(done), "the connection is closed");
    absl::optional<webrtc::SdpType> kind = webrtc::SdpTypeFromString(type);
    if (!kind) return later(std::move(done), "unknown description type");
    webrtc::SdpParseError parseError;
    std::unique_ptr<webrtc::SessionDescriptionInterface> desc = webrtc::CreateSessionDescription(*kind, sdp, &parseError);
    if (!desc) return later(std::move(done), "bad description: " + parseError.description);
    auto observer = rtc::make_ref_counted<SetObserver>(_context, _life, std::move(done));
    if (local) {
      _pc->SetLocalDescription(std::move(desc), rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface>(observer));
    } else {
      _pc->SetRemoteDescription(std::move(desc),
                                rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface>(observer));
    }
  }

  GMainContext* _context;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> _factory;
  std::shared_ptr<Life> _life;
  std::unique_ptr<Observer> _observer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> _pc;
  rtc::scoped_refptr<webrtc::RtpTransceiverInterface> _transceiver;
};

// ---- Engine

class NativeEngine final : public RtcEngine {
 public:
  explicit NativeEngine(const RtcOptions& options) : _options(options), _stack(options) {}

  std::string start() { return _stack.start(); }

  std::unique_ptr<MicTrack> openMic(std::string& error) override {
    // Echo cancellation (fed with what is played out), noise suppression, gain control and the
    // high-pass filter, as a call wants them.
    cricket::AudioOptions options;
    const bool processing = _options.audioProcessing;
    options.echo_cancellation = processing;
    options.noise_suppression = processing;
    options.auto_gain_control = processing;
    options.highpass_filter = processing;
    return _stack.openMic(options, error);
  }

  std::unique_ptr<RtcConnection> connect(const Json& config, std::string& error) override {
    auto life = std::make_shared<Life>();
    auto observer = std::make_unique<Observer>(_stack.context(), life);
    webrtc::PeerConnectionDependencies deps(observer.get());
    auto made = _stack.factory()->CreatePeerConnectionOrError(configOf(config), std::move(deps));
    if (!made.ok()) {
      error = errorOf(made.error());
      return nullptr;
    }
    auto connection = std::make_unique<NativeConnection>(_stack.context(), rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(_stack.factory()), life, std::move(observer));
    error = connection->start(made.MoveValue());
    if (!error.empty()) return nullptr;  // the connection closes as it goes
    return connection;
  }

  void audioDevices(DevicesDone done) override { _stack.audioDevices(std::move(done)); }
  void setAudioDevice(bool input, std::string id, Done done) override {
    _stack.setAudioDevice(input, std::move(id), std::move(done));
  }
  TestAudioLevels testAudioLevels() override { return _stack.testAudioLevels(); }

 private:
  RtcOptions _options;
  RtcStack _stack;
};

}  // namespace
}  // namespace plimo::calls::media

extern "C" __attribute__((visibility("default"))) plimo::calls::media::RtcEngine* plimo_call_webrtc_make(
    const plimo::calls::media::RtcOptions* options, char** error) {
  using namespace plimo::calls::media;
  if (std::string unusable = stackUnusable(); !unusable.empty()) {
    if (error) *error = g_strdup(unusable.c_str());
    return nullptr;
  }
  try {
    initOnce();
    auto engine = std::make_unique<NativeEngine>(options ? *options : RtcOptions{});
    std::string failure = engine->start();
    if (!failure.empty()) {
      if (error) *error = g_strdup(failure.c_str());
      return nullptr;
    }
    return engine.release();
  } catch (const std::exception& e) {
    if (error) *error = g_strdup(e.what());
    return nullptr;
  }
}
