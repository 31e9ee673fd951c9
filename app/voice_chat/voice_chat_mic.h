#pragma once

// VoiceChatMic: the microphone of the voice chat. It reads a raw 16 kHz mono PCM16 stream from the
// recorder backend, cuts it into 50 ms frames, keeps the last second in a ring, runs every frame
// through the features and the speech detector, and cuts each utterance out of the audio (500 ms
// before the speech began to 300 ms after the voice ended). It keeps the stream alive on its own:
// it follows the chosen input between utterances, restarts a stream that went quiet (at most three
// times a minute), and reopens on the fallback when the chosen input fails. One per voice chat.
// Main thread only.

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/audio_devices.h"
#include "app/voice/recorder.h"
#include "app/voice/recorder_backend.h"
#include "app/voice/voice_clip_files.h"
#include "app/voice_chat/pcm_ring_buffer.h"
#include "app/voice_chat/speech_model.h"
#include "app/voice_chat/vad.h"
#include "app/voice_chat/voice_features.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::voice_chat {

class VoiceChatMic {
 public:
  static constexpr int64_t kLeadMs = 500;
  static constexpr int64_t kTailMs = 300;

  // `devices` may be null (always the system default); it, the clock and the files must outlive
  // the microphone. Clips are written into the files' private folder.
  VoiceChatMic(async::Clock& clock, voice::VoiceClipFiles& files, std::unique_ptr<voice::RecordPackageBackend> backend,
               voice::AudioDevices* devices);
  ~VoiceChatMic();
  VoiceChatMic(const VoiceChatMic&) = delete;
  VoiceChatMic& operator=(const VoiceChatMic&) = delete;

  // Opens the stream. Throws MicDenied without permission, and the recorder's failure when no input
  // opens. Start, stop and the restarts run one after another.
  async::Task<void> start();
  // Closes the stream and drops any clip.
  async::Task<void> stop();
  // Stops for good and releases the recorder.
  async::Task<void> dispose();
  async::Task<bool> hasPermission();

  sigc::signal<void(const VadSignal&)>& signals() { return _signals; }
  sigc::signal<void(double)>& level() { return _level; }

  // The finished utterance, else the one still being captured, as a WAV file; none when there is
  // nothing. Throws when the file cannot be written.
  async::Task<std::optional<voice::RecordedClip>> takeClip();
  void discardClip();
  void holdStart();
  void holdEnd();

  Vad& vad() { return _vad; }
  void setSpeaking(bool speaking) { _vad.setSpeaking(speaking); }
  bool capturing() const { return _vad.capturing(); }
  bool running() const { return _running; }
  // Chunks of bytes received since construction.
  uint64_t chunks() const { return _chunks; }

  static voice::RecordConfig configFor(const std::optional<voice::MicDevice>& input);

  // The stream was lost and there is no other input to fall back to.
  std::function<void(std::exception_ptr)> onLost;
  // Quiet restarts did not bring any sound.
  std::function<void()> onStillQuiet;

 private:
  using Bytes = std::vector<uint8_t>;

  async::Task<void> _serial(std::function<async::Task<void>()> op);
  async::Task<void> _start();
  async::Task<void> _stop();
  void _listen();
  void _onBytes(std::string_view chunk);
  void _onFrame(std::span<const uint8_t> frame);
  void _decided(const VadSignal& signal);
  void _traceFrame(const VoiceFrame& frame, bool voice, double floor, const std::optional<VadSignal>& signal);
  void _resetAnalysis();
  uint64_t _oldest() const;
  std::optional<std::string> _wantedId() const;
  void _routeChanged();
  void _dropPartial();
  void _queueRouteSwitch();
  async::Task<void> _routeSwitch();
  async::Task<void> _switchStep();
  async::Task<void> _restart(int64_t watchMs, bool resetRoute);
  void _inputLost(const std::string& id);
  void _lost(std::exception_ptr error);
  void _watchFor(int64_t ms);
  void _stalled();
  async::Task<void> _refreshStalled(std::string id, uint64_t generation);
  void _retryQuiet();
  async::Task<void> _quietRestart(int64_t watchMs);
  void _releaseRoute();
  async::Task<void> _stopBackend();
  // Opens the stream on `input` (none: the default) and remembers it; the failure, if any.
  async::Task<std::exception_ptr> _openOn(std::optional<voice::MicDevice> input);

  async::Clock& _clock;
  voice::VoiceClipFiles& _files;
  std::unique_ptr<voice::RecordPackageBackend> _backend;
  voice::AudioDevices* _devices;

  Vad _vad;
  PcmRingBuffer _ring;
  std::unique_ptr<SpeechModel> _model;
  bool _modelTried = false;
  std::unique_ptr<VoiceFeatures> _features;
  int64_t _frames = 0;  // since the last reset of the detector: its clock is frames x 50 ms

  sigc::signal<void(const VadSignal&)> _signals;
  sigc::signal<void(double)> _level;

  bool _running = false;
  bool _tracedLoud = false;  // the last frame over the reading was loud, for the debug trace
  bool _disposed = false;
  std::optional<std::string> _openedId;
  uint64_t _generation = 0;
  uint64_t _chunks = 0;
  Bytes _pending;

  bool _switching = false;
  bool _reporting = false;
  bool _forceSwitch = false;
  async::Timer _routeTimer;
  std::function<void()> _stopWatch;
  sigc::connection _devicesChanged;

  async::Timer _stallTimer;
  std::vector<int64_t> _quietRestarts;

  std::optional<Bytes> _capture;
  uint64_t _clipStart = 0;
  std::optional<Bytes> _finished;
  std::optional<Bytes> _held;

  async::Deferred<void> _tail;
  async::TaskGroup _tasks{"voice chat mic"};
};

}  // namespace plimo::voice_chat
