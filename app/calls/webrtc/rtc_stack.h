#pragma once

// What the call engine and the room transport of the call media module share: one running copy of
// the stack's machinery per engine or transport (its network, worker and signalling threads, the
// audio device on the sound server or the test tone, the connection factory), the microphone track,
// the configuration mapping, and the observers that carry the stack's answers to the loop. Module
// only: it names the stack's types.

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/calls/webrtc/later_on_loop.h"
#include "app/calls/webrtc/rtc_port.h"

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "api/task_queue/task_queue_factory.h"
#include "rtc_base/thread.h"

namespace plimo::calls::media {

class PulseStream;
class SoundWorker;
struct Heard;
struct Life;

std::string errorOf(const webrtc::RTCError& error);
webrtc::PeerConnectionInterface::RTCConfiguration configOf(const Json& config);
const char* iceName(webrtc::PeerConnectionInterface::IceConnectionState state);
std::vector<Json> reportsOf(const webrtc::RTCStatsReport& report);
bool hasFingerprint(const std::string& sdp);

// Adds a parsed candidate to `pc`; `done` on the loop with the stack's error text, unless `life`
// ended meanwhile.
void addIceCandidate(webrtc::PeerConnectionInterface& pc, std::unique_ptr<webrtc::IceCandidateInterface> candidate,
                     GMainContext* context, std::shared_ptr<Life> life, Done done);

// Logging off (it would print TURN credentials) and the TLS library started, once per process.
void initOnce();
// Error text when the module cannot run the stack in this process, else "".
std::string stackUnusable();

// Shared between a connection and the answers in flight to it: `alive` goes false when the
// connection closes, on the loop thread, so an answer that reaches the loop later is dropped.
struct Life {
  bool alive = true;
  std::function<void(Json)> candidate;
  std::function<void(std::string)> iceState;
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


// One engine's or transport's copy of the stack's machinery. Made and used on one thread, whose
// thread-default main context the observers answer on.
class RtcStack {
 public:
  explicit RtcStack(const RtcOptions& options);
  ~RtcStack();
  RtcStack(const RtcStack&) = delete;
  RtcStack& operator=(const RtcStack&) = delete;

  // Threads, audio device and factory; error text or "". With `loopbackOnly` the connections use
  // the loopback interface alone.
  std::string start(bool loopbackOnly = false);

  GMainContext* context() const { return _context; }
  webrtc::PeerConnectionFactoryInterface* factory() const { return _factory.get(); }
  rtc::Thread* signaling() const { return _signaling.get(); }

  // A microphone track with this processing (the voice engine applies it once the track is sent);
  // the sound server's streams are open while any such track is.
  std::unique_ptr<NativeMic> openMic(const cricket::AudioOptions& processing, std::string& error);

  // Keeps the sound server's playback stream open without a microphone (a room listened to with
  // the microphone off); the recording stream still opens only with a microphone.
  void holdPlayback(bool held);

  void audioDevices(DevicesDone done);
  void setAudioDevice(bool input, std::string id, Done done);
  TestAudioLevels testAudioLevels();

 private:
  void wantSoundServer();

  RtcOptions _options;
  GMainContext* _context;
  std::unique_ptr<rtc::Thread> _network, _worker, _signaling;
  std::unique_ptr<webrtc::TaskQueueFactory> _taskQueues;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> _adm;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> _factory;
  std::shared_ptr<Heard> _heard;
  int _tracks = 0;
  // The sound server's streams (shared with the audio device) and the microphones not yet stopped.
  std::shared_ptr<PulseStream> _recording;
  std::shared_ptr<PulseStream> _playing;
  int _openMics = 0;
  bool _playbackHeld = false;
  // The sound server's slow calls (system audio only); callbacks of jobs that finish after the
  // stack went are dropped.
  std::unique_ptr<SoundWorker> _sound;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::calls::media
