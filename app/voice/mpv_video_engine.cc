/*
 * Feeds a player's callbacks into one status value and turns calls from above into player
 * commands. On the way up, the callbacks edit a copy of the status through _publish, which does
 * nothing after disposal. On the way down, open() resets the status, leases a relay address for a
 * source with headers and passes that address to the player. Failures reach the status's error
 * field by two routes: messages, where a grace timer may hold them back, and log lines, which are
 * ignored shortly after an open.
 */
#include "app/voice/mpv_video_engine.h"

#include "app/kit/log.h"
#include "app/voice/audio_devices.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/mpv_module.h"
#include "app/voice/mpv_protocols.h"

#include <stdexcept>
#include <utility>

namespace plimo::voice {
namespace {

constexpr const char* kArea = "video";
constexpr int64_t kOpenQuietMs = 1000;  // stream-loss lines this soon after an open are probing
constexpr async::Millis kErrorGrace{1500};

// With position 0, rfind can match only at the very start, so the rest of a long line is not
// searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The engine leans on two of these: "keep-open" holds a finished file open, so play() can seek
// back to its start, and "idle" keeps the player alive while no file is loaded, as before the
// first open().
MpvOptions videoPlayerOptions() {
  MpvOptions options = {
      {"title", "PLIMO Chat"},
      {"msg-level", "all=error"},
      {"demuxer-max-bytes", "16777216"},
      {"load-unsafe-playlists", "no"},
      {"vo", "libmpv"},
      {"hwdec", "auto-copy"},
      {"video-zoom", "0"},
      {"keep-open", "yes"},
      {"idle", "yes"},
  };
  for (auto& option : mpvProtocolOptions()) options.push_back(std::move(option));
  return options;
}

// "partial file" counts whatever the prefix; the other patterns count only from "ffmpeg". So an
// error "tcp: timed out" is a loss from "ffmpeg" but not from another prefix, and "http" covers
// "https" lines as well.
bool isStreamLossLine(const std::string& prefix, const std::string& level, const std::string& text) {
  if (level != "error") return false;
  if (text.find("partial file") != std::string::npos) return true;
  return prefix == "ffmpeg" && (startsWith(text, "Seek failed") || startsWith(text, "http") ||
                                startsWith(text, "tcp:") || startsWith(text, "tls:"));
}

// Before any open, _lastOpenMs is half the smallest int64_t: the time since then comes out huge,
// so the quiet period does not apply, yet the subtraction does not overflow as it would with
// INT64_MIN itself.
MpvVideoEngine::MpvVideoEngine(Options options)
    : _clock(*options.clock), _client(std::move(options.client)), _errorTimer(*options.clock),
      _devices(options.devices), _lastOpenMs(INT64_MIN / 2) {
  VideoPlayerFactory make = options.makePlayer ? std::move(options.makePlayer) : videoModuleFactory();
  MpvOptions config = videoPlayerOptions();
  for (auto& option : options.extraOptions) config.push_back(std::move(option));
  _player = make(config);
  _player->setListener(this);
  if (_devices) {
    // The callback captures this, so it has to be detached before the engine goes; dispose() and
    // the destructor both do so.
    _detach = _devices->attachOutput([this](std::optional<std::string> device) {
      if (_player) _player->setOutputDevice(device);
    });
  }
}

void MpvVideoEngine::_detachOutput() {
  // The exchange empties _detach before calling it, so the destructor's call after dispose() does
  // nothing.
  if (_detach) std::exchange(_detach, nullptr)();
}

// A chosen device that went away is kept by libmpv by name and the next file fails: back to the
// default, and the choice hears of it.
void MpvVideoEngine::_outputFailed(const std::string& text) {
  if (!_devices || !isAudioOutputError(text)) return;
  _player->setOutputDevice(std::nullopt);
  _devices->outputFailed();
}

MpvVideoEngine::~MpvVideoEngine() {
  _disposed = true;
  _detachOutput();
  // The player is already null here when dispose() ran first.
  if (_player) _player->setListener(nullptr);
}

// Changes a copy and stores it with a single set, so a change to several fields is never stored
// half done.
template <class F>
void MpvVideoEngine::_publish(F change) {
  if (_disposed) return;
  VideoStatus next = _status.value();
  change(next);
  _status.set(std::move(next));
}

async::Task<void> MpvVideoEngine::open(std::string url, HeaderPairs headers, VideoTime start, bool play) {
  if (_disposed) throw std::logic_error("video engine disposed");
  _lastOpenMs = _clock.monotonicMs();
  // A failure still waiting out its grace time belongs to the previous file and must not land on
  // this one.
  _errorTimer.stop();
  _publish([&](VideoStatus& s) {
    s.error.clear();
    s.completed = false;
    s.buffering = true;
    s.position = start;
    // The grace check reads a nonzero width as a visible picture, so the old video's width must
    // not linger.
    s.width = 0;
    s.height = 0;
  });
  // A copy, because the url itself may be moved into the relay's source below.
  std::string address = url;
  std::optional<PlayerRelay::Lease> lease;
  if (!headers.empty()) {
    if (_client) {
      if (!_relay) _relay = std::make_unique<PlayerRelay>(_client);
      lease = _relay->lease(PlaySource{std::move(url), std::move(headers), false});
      address = lease->address();
    } else {
      logLine(kArea, "no client to relay a source with headers: opened without them");
    }
  }
  std::optional<double> startSeconds;
  // VideoTime counts microseconds and the player takes seconds: 2500000 becomes 2.5. A start of
  // zero or less passes no start at all.
  if (start.count() > 0) startSeconds = static_cast<double>(start.count()) / 1e6;
  _player->open(address, startSeconds, play);
  // The previous address is cut only now, so the player never reads a lease that is gone.
  _lease = std::move(lease);
  co_return;
}

async::Task<void> MpvVideoEngine::play() {
  if (_disposed) co_return;
  if (_status.value().completed) _player->seek(0);
  _player->setPaused(false);
  co_return;
}

async::Task<void> MpvVideoEngine::pause() {
  if (!_disposed) _player->setPaused(true);
  co_return;
}

async::Task<void> MpvVideoEngine::seek(VideoTime position) {
  if (!_disposed) _player->seek(static_cast<double>(position.count()) / 1e6);
  co_return;
}

async::Task<void> MpvVideoEngine::setMuted(bool muted) {
  // The status is not touched here; its muted flag changes when the player reports the volume
  // through onVolume.
  if (!_disposed) _player->setVolume(muted ? 0 : 100);
  co_return;
}

VideoFrames* MpvVideoEngine::frames() { return _disposed ? nullptr : _player->frames(); }

async::Task<void> MpvVideoEngine::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  _errorTimer.stop();
  _detachOutput();
  // The order matters: the listener is removed before the player is destroyed, and the lease is
  // dropped only after the player that reads from it is gone.
  _player->setListener(nullptr);
  _player.reset();
  _lease.reset();
  _status.release();
  co_return;
}

void MpvVideoEngine::onPlaying(bool playing) { _publish([&](VideoStatus& s) { s.playing = playing; }); }
void MpvVideoEngine::onBuffering(bool buffering) { _publish([&](VideoStatus& s) { s.buffering = buffering; }); }
void MpvVideoEngine::onEndReached(bool ended) { _publish([&](VideoStatus& s) { s.completed = ended; }); }
void MpvVideoEngine::onPosition(double seconds) {
  _publish([&](VideoStatus& s) { s.position = videoTimeOfSeconds(seconds); });
}
void MpvVideoEngine::onDuration(double seconds) {
  _publish([&](VideoStatus& s) { s.duration = videoTimeOfSeconds(seconds); });
}
void MpvVideoEngine::onBufferedEnd(double seconds) {
  _publish([&](VideoStatus& s) { s.buffered = videoTimeOfSeconds(seconds); });
}
void MpvVideoEngine::onWidth(std::optional<int> width) {
  _publish([&](VideoStatus& s) { s.width = width.value_or(0); });
}
void MpvVideoEngine::onHeight(std::optional<int> height) {
  _publish([&](VideoStatus& s) { s.height = height.value_or(0); });
}
void MpvVideoEngine::onVolume(double volume) {
  // NaN compares false both ways: an unknown volume is not muted.
  _publish([&](VideoStatus& s) { s.muted = volume <= 0; });
}

void MpvVideoEngine::onErrorMessage(const std::string& text) {
  if (_disposed) return;
  logLine(kArea, text);
  _outputFailed(text);
  if (startsWith(text, "Failed to open")) {
    // This failure is final, so an earlier message still in its grace time must not replace its
    // text.
    _errorTimer.stop();
    _publish([&](VideoStatus& s) {
      s.error = text;
      s.playing = false;
      s.buffering = false;
    });
    return;
  }
  // Decoders report passing trouble too: only a player that still shows nothing has failed.
  _errorTimer.start(kErrorGrace, [this, text] {
    const VideoStatus& now = _status.value();
    if (now.playing || now.width != 0) return;
    _publish([&](VideoStatus& s) {
      s.error = text;
      s.buffering = false;
    });
  });
}

void MpvVideoEngine::onLogLine(const std::string& prefix, const std::string& level, const std::string& text) {
  if (_disposed) return;
  // Checked before the stream-loss rules, so a failed audio output is handled even within the
  // quiet period or while an error is shown.
  if (level == "error") _outputFailed(text);
  if (!isStreamLossLine(prefix, level, text)) return;
  if (!_status.value().error.empty()) return;
  // With an open at 10000 ms, a line at 10999 is ignored and one at 11000 counts.
  if (_clock.monotonicMs() - _lastOpenMs < kOpenQuietMs) return;
  logLine(kArea, "stream lost: [" + prefix + "] " + text);
  _publish([&](VideoStatus& s) {
    s.error = text;
    s.playing = false;
    s.buffering = false;
  });
}

}  // namespace plimo::voice
