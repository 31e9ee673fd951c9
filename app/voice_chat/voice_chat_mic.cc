/*
 * Turns the recorder's byte chunks into whole frames, passes each frame through the ring, the
 * features and the detector, and lets the detector's signals move audio from _capture to
 * _finished, where takeClip picks it up. Opening, closing and reopening the stream go through one
 * chain of operations, so they never overlap. Since state can change at any co_await, the steps
 * check _running and _disposed again afterwards. Callbacks of an earlier stream are told apart by
 * _generation. A stall timer, rearmed by incoming chunks, starts the recovery when the bytes stop.
 */
#include "app/voice_chat/voice_chat_mic.h"

#include "app/kit/log.h"
#include "app/kit/random.h"
#include "app/voice_chat/pcm16.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace plimo::voice_chat {

namespace {

constexpr std::string_view kArea = "voice chat mic";
constexpr int64_t kStallMs = 1000;
constexpr int64_t kRouteWaitMs = 1000;
constexpr int64_t kQuietWindowMs = 60000;
constexpr size_t kQuietRestarts = 3;
// With a noise floor of -60 dB, a frame passes the level test in _onFrame from -54 dB up.
constexpr double kModelMarginDb = 6;
constexpr double kBotSpeakingProbability = 0.85;

// Resolves the chain link when the operation ends in any way, its frame destroyed included, so that
// a caller that gives up never stalls the operations behind it.
struct LinkDone {
  async::Deferred<void> link;
  ~LinkDone() { link.resolve(); }
};

}  // namespace

VoiceChatMic::VoiceChatMic(async::Clock& clock, voice::VoiceClipFiles& files,
                           std::unique_ptr<voice::RecordPackageBackend> backend, voice::AudioDevices* devices)
    : _clock(clock),
      _files(files),
      _backend(std::move(backend)),
      _devices(devices),
      _vad(clock),
      _routeTimer(clock),
      _stallTimer(clock) {
  // The chain starts with a finished link, otherwise the first operation would wait forever.
  _tail.resolve();
}

// The tasks and the recorder callbacks hold `this`, so both are cut off before the members go.
VoiceChatMic::~VoiceChatMic() {
  _tasks.cancelAll();
  _releaseRoute();
  if (_backend) _backend->listen({});
}

voice::RecordConfig VoiceChatMic::configFor(const std::optional<voice::MicDevice>& input) {
  voice::RecordConfig config;
  config.encoder = voice::AudioEncoder::pcm16;
  config.bitRate = 128000;
  config.sampleRate = kSampleRate;
  config.channels = 1;
  if (input) config.device = input->id;
  config.autoGain = true;
  config.echoCancel = true;
  config.noiseSuppress = true;
  return config;
}

// Takes its place in the chain before it first waits, so operations run in the order they were
// called. A failure of the previous one stays with its own caller. An operation must not await
// another _serial call: that call would wait for the link its own caller still holds.
async::Task<void> VoiceChatMic::_serial(std::function<async::Task<void>()> op) {
  async::Deferred<void> previous = _tail;
  LinkDone mine;
  _tail = mine.link;
  try {
    co_await previous.wait();
  } catch (...) {
  }
  co_await op();
}

async::Task<void> VoiceChatMic::start() {
  co_await _serial([this] { return _start(); });
}

async::Task<void> VoiceChatMic::stop() {
  co_await _serial([this] { return _stop(); });
}

async::Task<void> VoiceChatMic::dispose() {
  if (_disposed) co_return;
  // Set before queueing, so a start that is still opening sees it at its next check and closes the
  // stream again.
  _disposed = true;
  co_await _serial([this] { return _stop(); });
  _signals.clear();
  _level.clear();
  try {
    co_await _backend->dispose();
  } catch (...) {
  }
}

async::Task<bool> VoiceChatMic::hasPermission() { co_return co_await _backend->hasPermission(true); }

// Hands the failure back as a value because C++ allows no co_await inside a catch handler, and the
// callers must await their recovery. _openedId is set even when the open fails.
async::Task<std::exception_ptr> VoiceChatMic::_openOn(std::optional<voice::MicDevice> input) {
  _openedId = input ? std::optional<std::string>(input->id) : std::nullopt;
  try {
    co_await _backend->startStream(configFor(input));
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

async::Task<void> VoiceChatMic::_stopBackend() {
  try {
    co_await _backend->stop();
  } catch (...) {
  }
}

std::optional<std::string> VoiceChatMic::_wantedId() const {
  if (!_devices) return std::nullopt;
  auto input = _devices->inputForOpen();
  return input ? std::optional<std::string>(input->id) : std::nullopt;
}

// The detector, the frame count and the ring restart together: onsets in milliseconds are turned
// into byte positions in the ring, which is right only while both count from the same moment.
void VoiceChatMic::_resetAnalysis() {
  _vad.reset();
  _frames = 0;
  _ring.reset();
  _features = std::make_unique<VoiceFeatures>(_model.get());
  _vad.hasModel = _model != nullptr;
}

// The comparison keeps the unsigned subtraction from wrapping while the ring is not yet full. With
// 40000 bytes added and room for 32000, the oldest byte kept is number 8000.
uint64_t VoiceChatMic::_oldest() const {
  return _ring.total() > PcmRingBuffer::kCapacity ? _ring.total() - PcmRingBuffer::kCapacity : 0;
}

// ---- Start and stop ------------------------------------------------------------------------------

async::Task<void> VoiceChatMic::_start() {
  if (_running || _disposed) co_return;
  if (!co_await _backend->hasPermission(true)) throw voice::MicDenied();
  if (_disposed) co_return;
  if (!_modelTried) {
    // Marked before the attempt, so a missing model is not looked for again at the next start.
    _modelTried = true;
    _model = makeSpeechModel ? makeSpeechModel() : nullptr;
  }
  const auto input = _devices ? _devices->inputForOpen() : std::nullopt;
  const std::exception_ptr failure = co_await _openOn(input);
  if (failure) {
    if (!input || !_devices || _disposed) std::rethrow_exception(failure);
    // The chosen input would not open: the chooser falls back to the default, which opens instead.
    _devices->inputLost(input->id);
    co_await _stopBackend();
    if (_disposed) co_return;
    _openedId.reset();
    co_await _backend->startStream(configFor(std::nullopt));
  }
  if (_disposed) {
    co_await _stopBackend();
    co_return;
  }
  if (_running) co_return;
  _running = true;
  _resetAnalysis();
  _pending.clear();
  _capture.reset();
  _finished.reset();
  _held.reset();
  _quietRestarts.clear();
  _listen();
  if (_devices) {
    _stopWatch = _devices->watch();
    _devicesChanged = _devices->signalChanged().connect([this] { _routeChanged(); });
  }
  if (_openedId) _watchFor(kStallMs);
  // Catches a change of input that happened while the stream was opening, before the signal was
  // connected.
  _routeChanged();
}

async::Task<void> VoiceChatMic::_stop() {
  const bool wasRunning = _running;
  _running = false;
  _releaseRoute();
  _forceSwitch = false;
  // Callbacks already under way from the old stream now carry a stale number and are ignored.
  ++_generation;
  _stallTimer.stop();
  _quietRestarts.clear();
  _backend->listen({});
  discardClip();
  if (wasRunning) co_await _stopBackend();
}

void VoiceChatMic::_releaseRoute() {
  _routeTimer.stop();
  _devicesChanged.disconnect();
  // The exchange empties the member first, so calling this again from another path does nothing.
  if (auto stopWatch = std::exchange(_stopWatch, nullptr)) stopWatch();
}

void VoiceChatMic::_listen() {
  const uint64_t generation = ++_generation;
  voice::RecorderEvents events;
  events.samples = [this, generation](std::string_view chunk) {
    if (generation == _generation) _onBytes(chunk);
  };
  events.error = [this, generation](std::exception_ptr error) {
    if (generation == _generation) _lost(std::move(error));
  };
  events.state = [this, generation](voice::RecorderState state) {
    if (generation == _generation && state == voice::RecorderState::stopped) {
      _lost(std::make_exception_ptr(std::runtime_error("microphone stream ended")));
    }
  };
  _backend->listen(std::move(events));
}

// ---- Frames and utterances -----------------------------------------------------------------------

void VoiceChatMic::_onBytes(std::string_view chunk) {
  if (!_running || _switching) return;
  ++_chunks;
  _watchFor(kStallMs);
  const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
  _pending.insert(_pending.end(), bytes, bytes + chunk.size());
  size_t used = 0;
  // Chunks need not match frames: of 2000 bytes, 1600 make a frame and 400 wait for the next
  // chunk. A signal sent from inside _onFrame can begin a switch or end the run, so both flags are
  // tested at every turn and the remainder is then dropped.
  while (_pending.size() - used >= static_cast<size_t>(kFrameBytes) && !_switching && _running) {
    _onFrame(std::span<const uint8_t>(_pending.data() + used, kFrameBytes));
    used += kFrameBytes;
  }
  if (_switching || !_running) {
    _pending.clear();
  } else {
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

void VoiceChatMic::_onFrame(std::span<const uint8_t> frame) {
  _ring.add(frame);
  ++_frames;
  const bool botSpeaking = _vad.speaking();
  const VoiceFrame analysed = _features->analyze(frame, [this, botSpeaking](double level) {
    return _vad.capturing() || botSpeaking || level >= _vad.noiseFloor() + kModelMarginDb;
  });
  _level.emit(analysed.level);
  // Read before the detector sees the frame. The frame that opens a capture is already in the ring
  // and comes in through takeFrom, so appending it as well would double it.
  const bool wasCapturing = _vad.capturing();
  bool voice = analysed.voice;
  // Without a model every frame counts as voiced and the level has to decide. While the bot is
  // being read the bar is higher: a probability of 0.8 is not voice then, whatever the features
  // said.
  if (!_model) {
    voice = true;
  } else if (botSpeaking) {
    voice = analysed.probability >= kBotSpeakingProbability;
  }
  const double floor = _vad.noiseFloor();
  const auto signal = _vad.add(analysed.level, voice);
  if (wasCapturing && _capture) _capture->insert(_capture->end(), frame.begin(), frame.end());
  if (debugOn()) _traceFrame(analysed, voice, floor, signal);
  if (signal) _decided(*signal);
}

// Logs when loudness over the reading begins or ends, and at every loud voiced frame between. With
// a floor of -50 dB, loud means -32 dB or more.
void VoiceChatMic::_traceFrame(const VoiceFrame& frame, bool voice, double floor,
                               const std::optional<VadSignal>& signal) {
  // Over the bot's reading: where a loud run begins and what decides, on the monotonic clock.
  const bool loud = _vad.speaking() && _vad.playing() && !_vad.capturing() && frame.level >= floor + 18;
  if (loud != _tracedLoud || (loud && voice)) {
    debugMoment(kArea, "frame " + std::to_string(_frames * Vad::kFrameMs) + " ms " + frame.toString() +
                           (voice ? " voiced" : "") + (loud ? "" : " quiet"));
  }
  _tracedLoud = loud;
  if (signal && std::holds_alternative<VadBargeIn>(*signal)) debugMoment(kArea, toString(*signal));
}

void VoiceChatMic::_decided(const VadSignal& signal) {
  bool ended = false;
  if (const int64_t* onset = std::holds_alternative<VadSpeechStart>(signal) ? &std::get<VadSpeechStart>(signal).onset
                             : std::holds_alternative<VadBargeIn>(signal) ? &std::get<VadBargeIn>(signal).onset
                                                                          : nullptr) {
    // An utterance that continues an untaken one joins it at its onset; a new one begins 500 ms
    // before, within the last second.
    _held = std::exchange(_finished, std::nullopt);
    const int64_t from = _held ? *onset : *onset - kLeadMs;
    // At 32 bytes per ms, an onset at 2000 ms starts the clip at 1500 ms, byte 48000. An onset at
    // 200 ms would give a negative position and is raised to 0, and audio the ring has already
    // lost moves the start up to _oldest.
    _clipStart = std::max<uint64_t>(_oldest(), static_cast<uint64_t>(std::max<int64_t>(0, from * kBytesPerMs)));
    Bytes capture = _held ? *_held : Bytes{};
    Bytes recent = _ring.takeFrom(_clipStart);
    capture.insert(capture.end(), recent.begin(), recent.end());
    _capture = std::move(capture);
  } else if (const auto* end = std::get_if<VadSpeechEnd>(&signal)) {
    Bytes bytes = _capture ? std::move(*_capture) : Bytes{};
    _capture.reset();
    if (!end->capped) {
      // The clip ends 300 ms after the last voice; the rest of the silence that ended it goes.
      const int64_t held = _held ? static_cast<int64_t>(_held->size()) : 0;
      // For a clip from byte 48000 whose voice ended at 4000 ms, 4300 x 32 - 48000 keeps 89600
      // bytes, or 2800 ms. Joined bytes lie before _clipStart and are added on top. The clamp lets
      // resize shorten the clip but never pad it.
      const int64_t keep = held + (end->onset + kTailMs) * kBytesPerMs - static_cast<int64_t>(_clipStart);
      bytes.resize(static_cast<size_t>(std::clamp<int64_t>(keep, 0, static_cast<int64_t>(bytes.size()))));
    }
    _finished = std::move(bytes);
    _held.reset();
    ended = true;
  } else if (std::holds_alternative<VadNoise>(signal)) {
    // An untaken utterance is not lost to a noise that followed it.
    _capture.reset();
    _finished = std::exchange(_held, std::nullopt);
    ended = true;
  }
  // Emitted after the buffers have moved, so a listener that takes the clip at once finds it in
  // _finished. The route is looked at last, since a switch may have been waiting for this
  // utterance to end.
  _signals.emit(signal);
  if (ended) _routeChanged();
}

async::Task<std::optional<voice::RecordedClip>> VoiceChatMic::takeClip() {
  std::optional<Bytes> clip = std::exchange(_finished, std::nullopt);
  // A running capture already begins with a copy of the held bytes, so nothing is lost here.
  _held.reset();
  if (!clip && _capture) {
    clip = std::move(*_capture);
    _capture.reset();
    _vad.endCapture();
  }
  if (!clip || clip->empty()) co_return std::nullopt;
  std::vector<double> levels;
  // One level per whole frame: 89600 bytes give 56 levels and a duration of 2800 ms. A shorter
  // rest at the end counts in the duration only.
  for (size_t at = 0; at + kFrameBytes <= clip->size(); at += kFrameBytes) {
    levels.push_back(dbfsOfPcm16(std::span<const uint8_t>(clip->data() + at, kFrameBytes)));
  }
  const std::vector<uint8_t> wav = wavOfPcm16(*clip);
  voice::RecordedClip result;
  result.path = _files.clipPath(kit::randomHex(32), "wav");
  _files.write(result.path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  result.durationMs = static_cast<int64_t>(clip->size()) / kBytesPerMs;
  result.waveform = voice::waveformOf(levels);
  result.mime = "audio/wav";
  result.ext = "wav";
  co_return result;
}

void VoiceChatMic::discardClip() {
  _held.reset();
  _finished.reset();
  if (_capture) {
    _capture.reset();
    _vad.endCapture();
  }
}

void VoiceChatMic::holdStart() {
  if (!_running || _switching) return;
  if (auto signal = _vad.holdStart()) _decided(*signal);
}

void VoiceChatMic::holdEnd() {
  if (!_running) return;
  if (auto signal = _vad.holdEnd()) _decided(*signal);
}

// ---- Routes, stalls and losses -------------------------------------------------------------------

void VoiceChatMic::_routeChanged() {
  if (!_running || _disposed || !_devices || _reporting || _switching) return;
  if (_wantedId() == _openedId && !_forceSwitch) {
    _routeTimer.stop();
    return;
  }
  if (!_vad.capturing()) {
    _queueRouteSwitch();
    return;
  }
  // Never switch inside an utterance; one that goes on past a second is dropped as noise.
  if (_routeTimer.running()) return;
  _routeTimer.start(async::Millis(kRouteWaitMs), [this] {
    if (!_running || _wantedId() == _openedId) return;
    _dropPartial();
    _queueRouteSwitch();
  });
}

// Goes through _decided so that listeners hear of the noise and a held utterance is restored. The
// capture ends first, otherwise the route check there would still see an utterance. After 120
// frames the noise is stamped 6000 ms.
void VoiceChatMic::_dropPartial() {
  if (!_vad.capturing()) return;
  _vad.endCapture();
  const int64_t now = _frames * Vad::kFrameMs;
  _decided(VadNoise{now, now});
}

void VoiceChatMic::_queueRouteSwitch() {
  _routeTimer.stop();
  if (!_running || _disposed || _switching) return;
  // Set before the task runs, so frames are ignored from now on and a second switch is not queued.
  _switching = true;
  _tasks.add(_routeSwitch());
}

async::Task<void> VoiceChatMic::_routeSwitch() {
  try {
    co_await _serial([this] { return _switchStep(); });
  } catch (...) {
  }
  _switching = false;
  // Changes that came during the switch were ignored, so the route is compared once more.
  _routeChanged();
}

async::Task<void> VoiceChatMic::_switchStep() {
  // The wanted input may have changed back while this waited in the chain. _forceSwitch reopens
  // even then, because the open stream has failed.
  if (_wantedId() == _openedId && !_forceSwitch) co_return;
  _forceSwitch = false;
  co_await _restart(kStallMs, true);
}

// Without resetRoute the detector, ring and capture carry on, so an utterance can continue across
// a quiet restart.
async::Task<void> VoiceChatMic::_restart(int64_t watchMs, bool resetRoute) {
  if (!_running || _disposed) co_return;
  _stallTimer.stop();
  // The old stream is silenced before it is stopped, or its own stopped state would be taken for a
  // loss.
  ++_generation;
  _backend->listen({});
  _pending.clear();
  co_await _stopBackend();
  if (!_running || _disposed) co_return;
  const auto input = _devices ? _devices->inputForOpen() : std::nullopt;
  const std::exception_ptr failure = co_await _openOn(input);
  if (_disposed) {
    co_await _stopBackend();
    co_return;
  }
  if (failure) {
    logLine(kArea, "restart failed (" + voice::recorderErrorType(failure) + ")");
    if (input && _devices && _running) {
      _inputLost(input->id);
    } else if (_running) {
      // With no chosen input to report, the stall timer brings the next attempt.
      _watchFor(watchMs);
    }
    co_return;
  }
  if (resetRoute) {
    // The untaken and held clips survive a route reset; only the clock, ring and features restart.
    _resetAnalysis();
    _clipStart = 0;
  }
  _listen();
  _watchFor(watchMs);
  _routeChanged();
}

// Inside a route switch the last call returns at once, since _switching is still set; _forceSwitch
// stays up and makes _routeSwitch queue another round when it finishes.
void VoiceChatMic::_inputLost(const std::string& id) {
  _stallTimer.stop();
  _forceSwitch = true;
  _reporting = true;
  _dropPartial();
  _devices->inputLost(id);
  _reporting = false;
  _queueRouteSwitch();
}

void VoiceChatMic::_lost(std::exception_ptr error) {
  if (!_running) return;
  logLine(kArea, "lost (" + voice::recorderErrorType(error) + ")");
  if (_openedId && _devices) {
    _inputLost(*_openedId);
    return;
  }
  _running = false;
  _stallTimer.stop();
  _releaseRoute();
  if (onLost) onLost(error);
}

void VoiceChatMic::_watchFor(int64_t ms) {
  _stallTimer.start(async::Millis(ms), [this] { _stalled(); });
}

void VoiceChatMic::_stalled() {
  if (!_running || _disposed) return;
  if (!_openedId || !_devices) {
    _retryQuiet();
    return;
  }
  _tasks.add(_refreshStalled(*_openedId, _generation));
}

// Asks for a fresh list of inputs before blaming the device. If bytes came meanwhile, only the
// route is checked; if the input is still the wanted one, the stream is restarted; otherwise it is
// reported lost. A changed generation means another restart got there first.
async::Task<void> VoiceChatMic::_refreshStalled(std::string id, uint64_t generation) {
  const uint64_t chunks = _chunks;
  _reporting = true;
  try {
    co_await _devices->refreshInputs();
  } catch (...) {
    logLine(kArea, "refresh inputs failed (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  _reporting = false;
  if (!_running || _disposed || generation != _generation || _openedId != id || _switching) co_return;
  if (_chunks != chunks) {
    _routeChanged();
  } else if (_wantedId() == id) {
    _retryQuiet();
  } else {
    _inputLost(id);
  }
}

// Leaving reopening time aside, restarts at 0, 1 and 3 s are followed by giving up at 7 s. The
// list is then cleared, so a later stall has three new attempts.
void VoiceChatMic::_retryQuiet() {
  const int64_t now = _clock.monotonicMs();
  std::erase_if(_quietRestarts, [now](int64_t at) { return now - at > kQuietWindowMs; });
  if (_quietRestarts.size() >= kQuietRestarts) {
    logLine(kArea, "still quiet after " + std::to_string(_quietRestarts.size()) + " restarts");
    _quietRestarts.clear();
    if (onStillQuiet) onStillQuiet();
    return;
  }
  _quietRestarts.push_back(now);
  const size_t n = _quietRestarts.size();
  logLine(kArea, "quiet — restarting (" + std::to_string(n) + ")");
  // Each restart in the minute waits longer for bytes: 1, 2, then 4 s.
  _tasks.add(_quietRestart(kStallMs << (n - 1)));
}

async::Task<void> VoiceChatMic::_quietRestart(int64_t watchMs) {
  try {
    co_await _serial([this, watchMs] { return _restart(watchMs, false); });
  } catch (...) {
  }
}

}  // namespace plimo::voice_chat
