/*
 * Runs one voice take, from the microphone permission to a finished clip with its length and
 * waveform. start() picks an encoder and a file, opens the microphone and then listens to the
 * backend, whose levels are collected until stop() condenses them into bars. Time is kept as a
 * settled sum plus the stretch now running, so pauses do not count. _finished ends the take for
 * good, and start() checks it again after its waits because a stop or cancel may come in between.
 */
#include "app/voice/recorder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/kit/log.h"
#include "app/kit/random.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice recorder";
constexpr size_t kWaveBars = 100;

}  // namespace

std::vector<int> waveformOf(const std::vector<double>& levels) {
  std::vector<int> out(kWaveBars, 0);
  const size_t n = levels.size();
  if (n == 0) return out;
  for (size_t i = 0; i < kWaveBars; ++i) {
    // Each bar takes the loudest level of its share: with 250 levels, bar 0 covers levels 0 and 1,
    // bar 1 covers 2 to 4.
    const auto start = static_cast<size_t>(std::floor(static_cast<double>(i) * n / kWaveBars));
    const auto end = static_cast<size_t>(std::floor(static_cast<double>(i + 1) * n / kWaveBars));
    // With fewer than 100 levels a share can be empty, so at least one level is taken: 50 levels
    // fill two bars each.
    const size_t stop = std::min(std::max(end, start + 1), n);
    double loudest = 0;
    for (size_t k = start; k < stop; ++k) {
      const double v = levels[k];
      // -50 and below map to 0, and 0 and above to 1; -25 gives 0.5 and so bar height 16 of 31.
      // Values that are not finite count as silence.
      const double fraction = std::isfinite(v) ? std::clamp((v + 50) / 50, 0.0, 1.0) : 0.0;
      loudest = std::max(loudest, fraction);
    }
    out[i] = static_cast<int>(std::lround(loudest * 31));
  }
  return out;
}

// Tries the encoders in order of preference. A check that throws counts as unsupported, and WAV is
// returned even when its own check fails.
async::Task<AudioEncoder> pickEncoder(RecordPackageBackend& backend) {
  for (AudioEncoder encoder : {AudioEncoder::opus, AudioEncoder::aacLc, AudioEncoder::wav}) {
    bool supported = false;
    try {
      supported = co_await backend.isEncoderSupported(encoder);
    } catch (...) {
      supported = false;
    }
    if (supported) co_return encoder;
  }
  co_return AudioEncoder::wav;
}

VoiceRecorder::VoiceRecorder(async::Clock& clock, VoiceClipFiles& files, std::unique_ptr<RecordPackageBackend> backend,
                             std::function<std::optional<MicDevice>()> inputDevice)
    : _clock(clock), _files(files), _backend(std::move(backend)), _inputDevice(std::move(inputDevice)) {}

VoiceRecorder::~VoiceRecorder() {
  // The callbacks hold a bare pointer to this recorder and must be gone before it is.
  if (_backend) _backend->listen({});
}

int64_t VoiceRecorder::elapsedMs() const {
  // With 3000 ms settled, a start at 10000 and the clock at 12500, this gives 5500.
  return _accumulatedMs + (_startedAt ? _clock.monotonicMs() - *_startedAt : 0);
}

async::Task<void> VoiceRecorder::start() {
  if (!co_await _backend->hasPermission(true)) throw MicDenied();
  const AudioEncoder encoder = co_await pickEncoder(*_backend);
  const EncoderInfo& info = encoderInfo(encoder);
  _mime = info.mime;
  _ext = info.ext;
  _path = _files.clipPath(kit::randomHex(32), _ext);
  // Ended while permission or encoder was awaited: nothing has been opened yet, so there is
  // nothing to undo.
  if (_finished) co_return;

  std::optional<MicDevice> chosen = _inputDevice ? _inputDevice() : std::nullopt;
  if (chosen) _openedInput = chosen->id;
  RecordConfig config;
  config.encoder = encoder;
  config.device = _openedInput;
  // Kept for later because a catch block cannot co_await, and the fallback has to.
  std::exception_ptr failure;
  try {
    co_await _backend->start(config, *_path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (_finished) _deleteFile();
    // The fallback needs a chosen microphone, a listener to tell and a take that still runs;
    // otherwise the caller gets the error.
    if (!chosen || !onInputLost || _finished) std::rethrow_exception(failure);
    // The chosen microphone would not open: the take goes on from the default, in the same file.
    onInputLost(chosen->id);
    co_await _cancelQuietly();
    if (_finished) co_return;
    _openedInput.reset();
    config.device.reset();
    co_await _backend->start(config, *_path);
  }
  // A stop or cancel came while the microphone was opening, so the recording that has just begun
  // is dropped here.
  if (_finished) {
    _deleteFile();
    co_await _cancelQuietly();
    co_return;
  }
  // Taken only after the backend has started, so the time spent opening does not count.
  _startedAt = _clock.monotonicMs();
  RecorderEvents events;
  events.amplitude = [this](double level) {
    // Levels during a pause are dropped, so the waveform covers the same time as the clip's
    // length.
    if (_paused || _finished) return;
    _levels.push_back(level);
    _levelStream.emit(level);
  };
  events.state = [this](RecorderState state) {
    if (state == RecorderState::stopped && !_finished)
      _lost(std::make_exception_ptr(std::runtime_error("recorder stopped")));
  };
  events.error = [this](std::exception_ptr error) { _lost(std::move(error)); };
  _backend->listen(std::move(events));
}

async::Task<void> VoiceRecorder::pause() {
  if (_paused || _finished) co_return;
  // Must come before the reset, or the running stretch would be lost.
  _accumulatedMs = elapsedMs();
  _startedAt.reset();
  _paused = true;
  co_await _backend->pause();
}

async::Task<void> VoiceRecorder::resume() {
  if (!_paused || _finished) co_return;
  // Time runs again only once the backend has resumed; if it throws, the take stays paused.
  co_await _backend->resume();
  _paused = false;
  _startedAt = _clock.monotonicMs();
}

async::Task<std::optional<RecordedClip>> VoiceRecorder::stop() {
  if (_finished) co_return std::nullopt;
  const int64_t elapsed = elapsedMs();
  // Comes before the wait, so a second stop() gives none and the backend's own stopped event is
  // not taken for a lost microphone.
  _finish();
  std::optional<std::filesystem::path> written;
  try {
    written = co_await _backend->stop();
  } catch (...) {
    logLine(kArea, "stop failed (" + recorderErrorType(std::current_exception()) + ")");
    _deleteFile();
    co_return std::nullopt;
  }
  // When the backend names no file, the path given at the start is used.
  if (!written) written = _path;
  if (!written) co_return std::nullopt;
  const int64_t size = _files.size(*written);
  // A take stopped before its clock started has 0 ms and gives no clip, even if bytes were
  // written.
  if (size > 0 && elapsed > 0) {
    RecordedClip clip;
    clip.path = *written;
    clip.durationMs = elapsed;
    clip.waveform = waveformOf(_levels);
    clip.mime = _mime;
    clip.ext = _ext;
    co_return clip;
  }
  if (size <= 0) logLine(kArea, "nothing written (" + std::to_string(size) + ")");
  _tasks.add(_files.remove(*written));
  co_return std::nullopt;
}

async::Task<void> VoiceRecorder::cancel() {
  if (_finished) co_return;
  _finish();
  co_await _cancelQuietly();
}

async::Task<void> VoiceRecorder::dispose() {
  if (_disposed) co_return;
  // Set before the first wait, so a second call returns at once.
  _disposed = true;
  if (!_finished) co_await cancel();
  _levelStream.clear();
  try {
    co_await _backend->dispose();
  } catch (...) {
  }
}

void VoiceRecorder::_finish() {
  _accumulatedMs = elapsedMs();
  _startedAt.reset();
  _finished = true;
  _backend->listen({});
}

// Only reports the loss: the take stays unfinished, and whoever owns it still has to call stop()
// or cancel().
void VoiceRecorder::_lost(std::exception_ptr error) {
  if (_finished) return;
  logLine(kArea, "lost the microphone (" + recorderErrorType(error) + ")");
  if (onLost) onLost(std::move(error));
}

void VoiceRecorder::_deleteFile() {
  if (_path) _tasks.add(_files.remove(*_path));
}

async::Task<void> VoiceRecorder::_cancelQuietly() {
  try {
    co_await _backend->cancel();
  } catch (...) {
  }
}

}  // namespace plimo::voice
