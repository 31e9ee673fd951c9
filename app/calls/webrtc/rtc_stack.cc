// The stack's machinery shared by the call engine and the room transport (rtc_stack.h).

#include "app/calls/webrtc/rtc_stack.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <utility>

#include "app/calls/webrtc/sound_server.h"

#include "api/audio_codecs/opus_audio_decoder_factory.h"
#include "api/audio_codecs/opus_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/ssl_adapter.h"

// stack_data_links.cc: whether a data object the stack reaches could not be provided.
extern bool plimoStackDataMissing;

namespace plimo::calls::media {

struct Heard {
  std::mutex mutex;
  std::vector<double> tone;  // one value per 10 ms frame, the last second
  size_t next = 0;
  int64_t soundFrames = 0;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Test audio: a tone recorded, one frequency's power measured in what is played.

// The tone repeats after 48000 / gcd(hz, 48000) samples (600 for 440 Hz): one period is computed
// once and copied from, instead of a sine per sample every 10 ms on the audio thread.
class ToneCapturer final : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  ToneCapturer(int hz, int burstMs) : _burstSamples(static_cast<uint64_t>(burstMs) * 48) {
    _period.resize(static_cast<size_t>(48000 / std::gcd(std::max(hz, 0), 48000)));
    for (size_t i = 0; i < _period.size(); ++i) {
      _period[i] = static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * static_cast<double>(i) / 48000));
    }
  }
  int SamplingFrequency() const override { return 48000; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    const size_t n = webrtc::TestAudioDeviceModule::SamplesPerFrame(48000);
    buffer->SetData(n, [&](rtc::ArrayView<int16_t> out) {
      for (size_t i = 0; i < n; ++i, ++_sample) {
        const bool pause = _burstSamples > 0 && (_sample / _burstSamples) % 2 == 1;
        out[i] = pause ? 0 : _period[_sample % _period.size()];
      }
      return n;
    });
    return true;
  }

 private:
  std::vector<int16_t> _period;
  uint64_t _burstSamples;
  uint64_t _sample = 0;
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

// Both hand their frames to a pump and never wait on the sound server (StreamPump).
class PulseCapturer final : public webrtc::TestAudioDeviceModule::Capturer {
 public:
  PulseCapturer(std::shared_ptr<PulseStream> stream, std::shared_ptr<std::atomic<int>> played)
      : _pump(std::move(stream), PA_STREAM_RECORD, kFrameSamples), _played(std::move(played)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Capture(rtc::BufferT<int16_t>* buffer) override {
    const bool fresh = _played->exchange(0) > kRecordingGapFrames;
    buffer->SetData(kFrameSamples, [&](rtc::ArrayView<int16_t> out) {
      _pump.record(out.data(), fresh);
      return kFrameSamples;
    });
    return true;
  }

 private:
  StreamPump _pump;
  std::shared_ptr<std::atomic<int>> _played;
};

class PulseRenderer final : public webrtc::TestAudioDeviceModule::Renderer {
 public:
  PulseRenderer(std::shared_ptr<PulseStream> stream, std::shared_ptr<std::atomic<int>> played)
      : _pump(std::move(stream), PA_STREAM_PLAYBACK, kFrameSamples), _played(std::move(played)) {}
  int SamplingFrequency() const override { return kRate; }
  int NumChannels() const override { return 1; }
  bool Render(rtc::ArrayView<const int16_t> data) override {
    _played->fetch_add(1);
    _pump.play(data.data(), data.size());
    return true;
  }

 private:
  StreamPump _pump;
  std::shared_ptr<std::atomic<int>> _played;
};

}  // namespace

std::string errorOf(const webrtc::RTCError& error) {
  if (error.ok()) return {};
  std::string text = error.message();
  return text.empty() ? std::string("WebRTC error ") + webrtc::ToString(error.type()) : text;
}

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

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The stack's own log would print configurations with TURN credentials.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
    rtc::InitializeSSL();
  });
}


void addIceCandidate(webrtc::PeerConnectionInterface& pc, std::unique_ptr<webrtc::IceCandidateInterface> candidate,
                     GMainContext* context, std::shared_ptr<Life> life, Done done) {
  pc.AddIceCandidate(std::move(candidate), [context, life = std::move(life), done = std::move(done)](webrtc::RTCError error) {
    laterOnLoop(context, [life, done, text = errorOf(error)] {
      if (life->alive) done(text);
    });
  });
}

std::string stackUnusable() {
  return plimoStackDataMissing ? "the C++ runtime does not match the one the call media module was built for" : "";
}

RtcStack::RtcStack(const RtcOptions& options) : _options(options), _context(g_main_context_ref_thread_default()) {}

RtcStack::~RtcStack() {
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

std::string RtcStack::start(bool loopbackOnly) {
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
  if (loopbackOnly) {
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = ~rtc::ADAPTER_TYPE_LOOPBACK;
    _factory->SetOptions(options);
  }
  return {};
}

std::unique_ptr<NativeMic> RtcStack::openMic(const cricket::AudioOptions& processing, std::string& error) {
  rtc::scoped_refptr<webrtc::AudioSourceInterface> source = _factory->CreateAudioSource(processing);
  if (!source) {
    error = "no microphone source";
    return nullptr;
  }
  auto track = _factory->CreateAudioTrack("mic" + std::to_string(++_tracks), source.get());
  if (!track) {
    error = "no microphone track";
    return nullptr;
  }
  ++_openMics;
  wantSoundServer();
  return std::make_unique<NativeMic>(std::move(track), [this] {
    --_openMics;
    wantSoundServer();
  });
}

void RtcStack::audioDevices(DevicesDone done) {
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

void RtcStack::setAudioDevice(bool input, std::string id, Done done) {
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

TestAudioLevels RtcStack::testAudioLevels() {
  TestAudioLevels out;
  if (!_heard) return out;
  std::lock_guard lock(_heard->mutex);
  for (double v : _heard->tone) out.toneLevel += v;
  if (!_heard->tone.empty()) out.toneLevel /= static_cast<double>(_heard->tone.size());
  out.soundFrames = _heard->soundFrames;
  return out;
}

void RtcStack::holdPlayback(bool held) {
  _playbackHeld = held;
  wantSoundServer();
}

void RtcStack::wantSoundServer() {
  if (_recording) _recording->want(_openMics > 0);
  if (_playing) _playing->want(_openMics > 0 || _playbackHeld);
}

}  // namespace plimo::calls::media
