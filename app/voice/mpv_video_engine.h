#pragma once

// MpvVideoEngine: the innermost video engine, one libmpv player turned into one VideoStatus.
//
// Failures: an error message that begins "Failed to open" fails the playback at once; any other
// fails it only when 1500 ms later (on the engine's clock) the player neither plays nor shows a
// frame. Error log lines that tell of a lost stream fail it too, but not within 1 s of an open (the
// demuxer's own probing gives such lines) and not again while a failure is shown.
//
// The player never holds a credential: a source with headers (the session token, a ticket) is read
// through a PlayerRelay on our own HTTP client, a fresh loopback address on every open. Only the
// protocols a remote file needs are allowed and playlists are never trusted, so a playlist hidden in
// a peer's video cannot make the player read local files or send packets elsewhere.

#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/voice/player_relay.h"
#include "app/voice/video_engine.h"
#include "app/voice/video_player_port.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>

namespace plimo::voice {

class AudioDevices;

// The libmpv options of a chat video's player, in order.
MpvOptions videoPlayerOptions();

// Whether a log line tells of a lost stream (before the timing rules).
bool isStreamLossLine(const std::string& prefix, const std::string& level, const std::string& text);

class MpvVideoEngine : public VideoEngine, private VideoPlayerListener {
 public:
  struct Options {
    async::Clock* clock = nullptr;      // required
    VideoPlayerFactory makePlayer;      // empty: the media playback module's
    MpvOptions extraOptions;            // appended (the audio output in tests)
    // Fetches sources with headers through the relay. Without it such a source opens without them.
    async::GObjectPtr<SoupSession> client;
    // The output choice the player follows, like the audio engine; may be null. It must outlive
    // the engine or be disposed first.
    AudioDevices* devices = nullptr;
  };

  // Throws std::runtime_error when the player cannot be made.
  explicit MpvVideoEngine(Options options);
  ~MpvVideoEngine() override;

  VideoStatusHolder& status() override { return _status; }
  async::Task<void> open(std::string url, HeaderPairs headers, VideoTime start, bool play) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> seek(VideoTime position) override;
  async::Task<void> setMuted(bool muted) override;
  VideoFrames* frames() override;
  async::Task<void> dispose() override;

 private:
  void onPlaying(bool playing) override;
  void onBuffering(bool buffering) override;
  void onEndReached(bool ended) override;
  void onPosition(double seconds) override;
  void onDuration(double seconds) override;
  void onBufferedEnd(double seconds) override;
  void onWidth(std::optional<int> width) override;
  void onHeight(std::optional<int> height) override;
  void onVolume(double volume) override;
  void onErrorMessage(const std::string& text) override;
  void onLogLine(const std::string& prefix, const std::string& level, const std::string& text) override;
  template <class F>
  void _publish(F change);
  void _outputFailed(const std::string& text);
  void _detachOutput();

  async::Clock& _clock;
  async::GObjectPtr<SoupSession> _client;
  std::unique_ptr<VideoPlayer> _player;
  std::unique_ptr<PlayerRelay> _relay;
  std::optional<PlayerRelay::Lease> _lease;
  VideoStatusHolder _status;
  async::Timer _errorTimer;
  AudioDevices* _devices;
  std::function<void()> _detach;
  bool _disposed = false;
  int64_t _lastOpenMs;
};

}  // namespace plimo::voice
