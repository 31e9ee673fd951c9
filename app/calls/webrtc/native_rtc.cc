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
#include "app/calls/webrtc/sound_server.h"

#include "api/audio_codecs/opus_audio_decoder_factory.h"
#include "api/audio_codecs/opus_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

namespace plimo::calls::media {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string errorOf(const webrtc::RTCError& error) {
  if (error.ok()) return {};
  std::string text = error.message();
  return text.empty() ? std::string("WebRTC error ") + webrtc::ToString(error.type()) : text;
}

// ---- Test audio: a tone recorded, one frequency's power measured in what is played.

class ToneCapturer final : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  ToneCapturer(int hz, int burstMs) : _hz(hz), _burstSamples(static_cast<uint64_t>(burstMs) * 48) {}
  int SamplingFrequency() const override { return 48000; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    const size_t n = webrtc::TestAudioDeviceModule::SamplesPerFrame(48000);
    buffer->SetData(n, [&](rtc::ArrayView<int16_t> out) {
      for (size_t i = 0; i < n; ++i, ++_sample) {
        const bool pause = _burstSamples > 0 && (_sample / _burstSamples) % 2 == 1;
        out[i] = pause ? 0 : static_cast<int16_t>(8000 * std::sin(2 * kPi * _hz * static_cast<double>(_sample) / 48000));
      }
      return n;
    });
    return true;
  }

 private:
  int _hz;
  uint64_t _burstSamples;
  uint64_t _sample = 0;
};

struct Heard {
  std::mutex mutex;
  std::vector<double> tone;  // one value per 10 ms frame, the last second
  size_t next = 0;
  int64_t soundFrames = 0;
};

class ToneMeter final : public webrtc::TestAudioDeviceModule::Renderer {
 public:
  ToneMeter(int hz, std::shared_ptr<Heard> heard) : _hz(hz), _heard(std::move(heard)) {}
  int SamplingFrequency() const override { return 48000; }
  int NumChannels() const override { return 1; }
  bool Render(rtc::ArrayView<const int16_t> data) override {
    // Goertzel at the tone's frequency, normalised so a full-scale sine gives 1.
    const double w = 2 * kPi * _hz / 48000;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    bool sound = false;
    for (int16_t v : data) {
      const double x = v / 32768.0;
      if (v != 0) sound = true;
      const double s = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double n = static_cast<double>(data.size());
    const double power = n > 0 ? (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n / 4) : 0;
    std::lock_guard lock(_heard->mutex);
    if (_heard->tone.size() < 100) {
      _heard->tone.push_back(power);
    } else {
      _heard->tone[_heard->next] = power;
      _heard->next = (_heard->next + 1) % 100;
    }
    if (sound) ++_heard->soundFrames;
    return true;
  }

 private:
  int _hz;
  std::shared_ptr<Heard> _heard;
};

// ---- System audio: the sound server (PulseAudio or PipeWire's Pulse service) through its simple
// API, behind the stack's test device. Debian's stack carries no audio device of its own (only a
// silent one). Without a sound server the microphone records silence and nothing is played.

constexpr int kRate = 48000;
constexpr size_t kFrameSamples = kRate / 100;  // 10 ms, mono

// The stack stops reading the microphone while nothing is sent (mute, hold) but goes on playing.
// The sound server keeps recording meanwhile: what was said then must not reach the other side
// afterwards, nor keep the call that far behind. So when frames were played without one being
// recorded, the recording stream is opened afresh. Counted in frames: both run on one thread.
constexpr int kRecordingGapFrames = 5;

class PulseCapturer final : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  PulseCapturer(std::shared_ptr<PulseStream> stream, std::shared_ptr<std::atomic<int>> played)
      : _stream(std::move(stream)), _played(std::move(played)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    if (_played->exchange(0) > kRecordingGapFrames) _stream->reopen();
    buffer->SetData(kFrameSamples, [&](rtc::ArrayView<int16_t> out) {
      _stream->use([&](pa_simple* pulse, int* error) {
        if (pulse != nullptr && pa_simple_read(pulse, out.data(), kFrameSamples * 2, error) >= 0) return true;
        std::fill(out.begin(), out.end(), 0);
        return pulse == nullptr;
      });
      return kFrameSamples;
    });
    return true;
  }

 private:
  std::shared_ptr<PulseStream> _stream;
  std::shared_ptr<std::atomic<int>> _played;
};

class PulseRenderer final : public webrtc::TestAudioDeviceModule::Renderer {
 public:
  PulseRenderer(std::shared_ptr<PulseStream> stream, std::shared_ptr<std::atomic<int>> played)
      : _stream(std::move(stream)), _played(std::move(played)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Render(rtc::ArrayView<const int16_t> data) override {
    _played->fetch_add(1);
    _stream->use([&](pa_simple* pulse, int* error) {
      return pulse == nullptr || pa_simple_write(pulse, data.data(), data.size() * 2, error) >= 0;
    });
    return true;
  }

 private:
  std::shared_ptr<PulseStream> _stream;
  std::shared_ptr<std::atomic<int>> _played;
};

// ---- Configuration

webrtc::PeerConnectionInterface::RTCConfiguration configOf(const Json& config) {
  webrtc::PeerConnectionInterface::RTCConfiguration out;
  out.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  out.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  out.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
  out.type = webrtc::PeerConnectionInterface::kAll;
  if (!config.is_object()) return out;
  if (config.contains("iceServers") && config["iceServers"].is_array()) {
    for (const Json& server : config["iceServers"]) {
      if (!server.is_object()) continue;
      webrtc::PeerConnectionInterface::IceServer ice;
      const Json* urls = server.contains("urls") ? &server["urls"] : (server.contains("url") ? &server["url"] : nullptr);
      if (urls && urls->is_string()) ice.urls.push_back(urls->get<std::string>());
      if (urls && urls->is_array()) {
        for (const Json& url : *urls) {
          if (url.is_string()) ice.urls.push_back(url.get<std::string>());
        }
      }
      if (server.contains("username") && server["username"].is_string()) ice.username = server["username"];
      if (server.contains("credential") && server["credential"].is_string()) ice.password = server["credential"];
      if (!ice.urls.empty()) out.servers.push_back(std::move(ice));
    }
  }
  if (config.contains("iceTransportPolicy") && config["iceTransportPolicy"] == "relay") {
    out.type = webrtc::PeerConnectionInterface::kRelay;
  }
  if (config.contains("iceCandidatePoolSize") && config["iceCandidatePoolSize"].is_number_integer()) {
    out.ice_candidate_pool_size = config["iceCandidatePoolSize"].get<int>();
  }
  // A lost path must show as "disconnected" within about a second (the call's reconnecting phase
  // and its restarts start from there), not after the stack's default of several seconds.
  out.ice_connection_receiving_timeout = 1000;
  out.ice_check_min_interval = 200;
  return out;
}

const char* iceName(webrtc::PeerConnectionInterface::IceConnectionState state) {
  using S = webrtc::PeerConnectionInterface::IceConnectionState;
  switch (state) {
    case S::kIceConnectionNew: return "new";
    case S::kIceConnectionChecking: return "checking";
    case S::kIceConnectionConnected: return "connected";
    case S::kIceConnectionCompleted: return "completed";
    case S::kIceConnectionFailed: return "failed";
    case S::kIceConnectionDisconnected: return "disconnected";
    case S::kIceConnectionClosed: return "closed";
    default: return "new";
  }
}

std::vector<Json> reportsOf(const webrtc::RTCStatsReport& report) {
  std::vector<Json> out;
  for (const webrtc::RTCStats& stats : report) {
    Json map = Json::parse(stats.ToJson(), nullptr, false);
    if (!map.is_object()) map = Json::object();
    map["id"] = stats.id();
    map["type"] = stats.type();
    out.push_back(std::move(map));
  }
  return out;
}

bool hasFingerprint(const std::string& sdp) { return sdp.find("a=fingerprint:") != std::string::npos; }

// ---- Connection

// Shared between a connection and the answers in flight to it: `alive` goes false when the
// connection closes, on the loop thread, so an answer that reaches the loop later is dropped.
struct Life {
  bool alive = true;
  std::function<void(Json)> candidate;
  std::function<void(std::string)> iceState;
};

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

class SdpObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  SdpObserver(GMainContext* context, std::shared_ptr<Life> life, SdpDone done)
      : _context(context), _life(std::move(life)), _done(std::move(done)) {}
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    std::string sdp;
    desc->ToString(&sdp);
    delete desc;
    finish(std::move(sdp), {});
  }
  void OnFailure(webrtc::RTCError error) override { finish({}, errorOf(error)); }

 private:
  void finish(std::string sdp, std::string error) {
    laterOnLoop(_context, [life = _life, done = std::move(_done), sdp = std::move(sdp), error = std::move(error)] {
      if (life->alive) done(sdp, error);
    });
  }
  GMainContext* _context;
  std::shared_ptr<Life> _life;
  SdpDone _done;
};

class SetObserver final : public webrtc::SetLocalDescriptionObserverInterface,
                          public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  SetObserver(GMainContext* context, std::shared_ptr<Life> life, Done done)
      : _context(context), _life(std::move(life)), _done(std::move(done)) {}
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { finish(errorOf(error)); }
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { finish(errorOf(error)); }
  void AddRef() const override { _refs.fetch_add(1); }
  rtc::RefCountReleaseStatus Release() const override {
    if (_refs.fetch_sub(1) == 1) {
      delete this;
      return rtc::RefCountReleaseStatus::kDroppedLastRef;
    }
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }

 private:
  void finish(std::string error) {
    laterOnLoop(_context, [life = _life, done = _done, error = std::move(error)] {
      if (life->alive) done(error);
    });
  }
  GMainContext* _context;
  std::shared_ptr<Life> _life;
  Done _done;
  mutable std::atomic<int> _refs{0};
};

class StatsObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  StatsObserver(GMainContext* context, std::shared_ptr<Life> life, StatsDone done)
      : _context(context), _life(std::move(life)), _done(std::move(done)) {}
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    std::vector<Json> reports = report ? reportsOf(*report) : std::vector<Json>{};
    laterOnLoop(_context, [life = _life, done = _done, reports = std::move(reports)] {
      if (life->alive) done(reports, {});
    });
  }

 private:
  GMainContext* _context;
  std::shared_ptr<Life> _life;
  StatsDone _done;
};

class NativeMic final : public MicTrack {
 public:
  NativeMic(rtc::scoped_refptr<webrtc::AudioTrackInterface> track, std::function<void()> stopped)
      : _track(std::move(track)), _stopped(std::move(stopped)) {}
  ~NativeMic() override { stop(); }
  void setEnabled(bool enabled) override {
    if (_track) _track->set_enabled(enabled);
  }
  void stop() override {
    if (!_track) return;
    _track->set_enabled(false);
    _track = nullptr;
    if (_stopped) _stopped();
  }
  webrtc::AudioTrackInterface* track() const { return _track.get(); }

 private:
  rtc::scoped_refptr<webrtc::AudioTrackInterface> _track;
  std::function<void()> _stopped;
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
    _pc->AddIceCandidate(std::move(ice), [context = _context, life = _life, done = std::move(done)](webrtc::RTCError error) {
      laterOnLoop(context, [life, done, text = errorOf(error)] {
        if (life->alive) done(text);
      });
    });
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
  explicit NativeEngine(const RtcOptions& options) : _options(options), _context(g_main_context_ref_thread_default()) {}

  ~NativeEngine() override {
    *_alive = false;
    // The audio thread may still run: it must post no more openings to the worker that goes.
    for (auto* stream : {_recording.get(), _playing.get()}) {
      if (stream) stream->detach();
    }
    _sound = nullptr;  // waits for a device job that runs
    _factory = nullptr;
    // The test audio device was made on the worker thread and must go there too.
    if (_adm && _worker) _worker->BlockingCall([this] { _adm = nullptr; });
    for (auto* thread : {_signaling.get(), _worker.get(), _network.get()}) {
      if (thread) thread->Stop();
    }
    g_main_context_unref(_context);
  }

  std::string start() {
    _network = rtc::Thread::CreateWithSocketServer();
    _worker = rtc::Thread::Create();
    _signaling = rtc::Thread::Create();
    _network->SetName("plimo-rtc-net", nullptr);
    _worker->SetName("plimo-rtc-work", nullptr);
    _signaling->SetName("plimo-rtc-sig", nullptr);
    if (!_network->Start() || !_worker->Start() || !_signaling->Start()) return "the stack's threads did not start";
    rtc::scoped_refptr<webrtc::AudioProcessing> processing;
    _taskQueues = webrtc::CreateDefaultTaskQueueFactory();
    std::unique_ptr<webrtc::TestAudioDeviceModule::Capturer> capturer;
    std::unique_ptr<webrtc::TestAudioDeviceModule::Renderer> renderer;
    if (_options.testAudio) {
      _heard = std::make_shared<Heard>();
      capturer = std::make_unique<ToneCapturer>(_options.toneHz, _options.toneBurstMs);
      renderer = std::make_unique<ToneMeter>(_options.listenHz, _heard);
    } else {
      processing = webrtc::AudioProcessingBuilder().Create();
      _sound = std::make_unique<SoundWorker>();
      _recording = std::make_shared<PulseStream>(PA_STREAM_RECORD, "call microphone", _sound.get());
      _playing = std::make_shared<PulseStream>(PA_STREAM_PLAYBACK, "call", _sound.get());
      auto played = std::make_shared<std::atomic<int>>(0);
      capturer = std::make_unique<PulseCapturer>(_recording, played);
      renderer = std::make_unique<PulseRenderer>(_playing, played);
    }
    // The audio device is made on the worker thread, where the stack uses it.
    _adm = _worker->BlockingCall([&] {
      return webrtc::TestAudioDeviceModule::Create(_taskQueues.get(), std::move(capturer), std::move(renderer));
    });
    _factory = webrtc::CreatePeerConnectionFactory(_network.get(), _worker.get(), _signaling.get(), _adm,
                                                   webrtc::CreateOpusAudioEncoderFactory(),
                                                   webrtc::CreateOpusAudioDecoderFactory(), nullptr, nullptr, nullptr,
                                                   processing);
    if (!_factory) return "the stack did not start";
    return {};
  }

  std::unique_ptr<MicTrack> openMic(std::string& error) override {
    // The voice engine applies a microphone's options to the stack's audio processing once its
    // track is sent: echo cancellation (fed with what is played out), noise suppression, gain
    // control and the high-pass filter, as a call wants them.
    cricket::AudioOptions options;
    const bool processing = _options.audioProcessing;
    options.echo_cancellation = processing;
    options.noise_suppression = processing;
    options.auto_gain_control = processing;
    options.highpass_filter = processing;
    rtc::scoped_refptr<webrtc::AudioSourceInterface> source = _factory->CreateAudioSource(options);
    if (!source) {
      error = "no microphone source";
      return nullptr;
    }
    auto track = _factory->CreateAudioTrack("mic" + std::to_string(++_tracks), source.get());
    if (!track) {
      error = "no microphone track";
      return nullptr;
    }
    if (_openMics++ == 0) wantSoundServer(true);
    return std::make_unique<NativeMic>(std::move(track), [this] {
      if (--_openMics == 0) wantSoundServer(false);
    });
  }

  std::unique_ptr<RtcConnection> connect(const Json& config, std::string& error) override {
    auto life = std::make_shared<Life>();
    auto observer = std::make_unique<Observer>(_context, life);
    webrtc::PeerConnectionDependencies deps(observer.get());
    auto made = _factory->CreatePeerConnectionOrError(configOf(config), std::move(deps));
    if (!made.ok()) {
      error = errorOf(made.error());
      return nullptr;
    }
    auto connection = std::make_unique<NativeConnection>(_context, _factory, life, std::move(observer));
    error = connection->start(made.MoveValue());
    if (!error.empty()) return nullptr;  // the connection closes as it goes
    return connection;
  }

  void audioDevices(DevicesDone done) override {
    if (!_sound) {
      laterOnLoop(_context, [done = std::move(done)] { done({}, {}); });
      return;
    }
    _sound->post([context = _context, alive = _alive, done = std::move(done)] {
      std::vector<SoundDevice> sources, sinks;
      std::string error = listSoundDevices(sources, sinks);
      std::vector<AudioDevice> out;
      for (const SoundDevice& d : sources) {
        if (!d.monitor) out.push_back({d.name, "audioinput", d.description});
      }
      for (const SoundDevice& d : sinks) out.push_back({d.name, "audiooutput", d.description});
      if (!error.empty()) out.clear();
      laterOnLoop(context, [alive, done, out = std::move(out), error = std::move(error)] {
        if (*alive) done(out, error);
      });
    });
  }

  void setAudioDevice(bool input, std::string id, Done done) override {
    if (!_sound) {
      laterOnLoop(_context, [done = std::move(done)] { done("the test audio device has no devices"); });
      return;
    }
    std::shared_ptr<PulseStream> stream = input ? _recording : _playing;
    _sound->post([context = _context, alive = _alive, stream, id = std::move(id), done = std::move(done)] {
      std::string error = stream->switchTo(id);
      laterOnLoop(context, [alive, done, error = std::move(error)] {
        if (*alive) done(error);
      });
    });
  }

  TestAudioLevels testAudioLevels() override {
    TestAudioLevels out;
    if (!_heard) return out;
    std::lock_guard lock(_heard->mutex);
    for (double v : _heard->tone) out.toneLevel += v;
    if (!_heard->tone.empty()) out.toneLevel /= static_cast<double>(_heard->tone.size());
    out.soundFrames = _heard->soundFrames;
    return out;
  }

 private:
  RtcOptions _options;
  GMainContext* _context;
  std::unique_ptr<rtc::Thread> _network, _worker, _signaling;
  std::unique_ptr<webrtc::TaskQueueFactory> _taskQueues;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> _adm;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> _factory;
  std::shared_ptr<Heard> _heard;
  int _tracks = 0;
  void wantSoundServer(bool wanted) {
    for (auto* stream : {_recording.get(), _playing.get()}) {
      if (stream) stream->want(wanted);
    }
  }

  // The sound server's streams (shared with the audio device) and the microphones not yet stopped.
  std::shared_ptr<PulseStream> _recording;
  std::shared_ptr<PulseStream> _playing;
  int _openMics = 0;
  // The sound server's slow calls (system audio only); callbacks of jobs that finish after the
  // engine went are dropped.
  std::unique_ptr<SoundWorker> _sound;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The stack's own log would print configurations with TURN credentials.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
    rtc::InitializeSSL();
  });
}

}  // namespace
}  // namespace plimo::calls::media

// stack_data_links.cc: whether a data object the stack reaches could not be provided.
extern bool plimoStackDataMissing;

extern "C" __attribute__((visibility("default"))) plimo::calls::media::RtcEngine* plimo_call_webrtc_make(
    const plimo::calls::media::RtcOptions* options, char** error) {
  using namespace plimo::calls::media;
  if (plimoStackDataMissing) {
    if (error) *error = g_strdup("the C++ runtime does not match the one the call media module was built for");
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
