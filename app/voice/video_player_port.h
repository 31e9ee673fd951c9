#pragma once

// The port between MpvVideoEngine and libmpv: a VideoPlayer carries calls to one libmpv player with
// a video output and reports its events. The real one lives in the media playback module; tests hand
// the engine a fake. Every call and callback happens on the main context the player was made on.

#include "app/voice/mpv_player.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace plimo::voice {

class VideoFrames;  // app/voice/video_frames.h

class VideoPlayerListener {
 public:
  virtual ~VideoPlayerListener() = default;
  virtual void onPlaying(bool playing) = 0;
  virtual void onBuffering(bool buffering) = 0;
  virtual void onEndReached(bool ended) = 0;
  virtual void onPosition(double seconds) = 0;
  virtual void onDuration(double seconds) = 0;
  virtual void onBufferedEnd(double seconds) = 0;
  virtual void onWidth(std::optional<int> width) = 0;
  virtual void onHeight(std::optional<int> height) = 0;
  virtual void onVolume(double volume) = 0;
  // An error message of the player (an open that failed, a decoder that gave up).
  virtual void onErrorMessage(const std::string& text) = 0;
  // One log line: the module prefix ("ffmpeg", "demuxer" ...), the level ("error" ...), the text.
  virtual void onLogLine(const std::string& prefix, const std::string& level, const std::string& text) = 0;
};

class VideoPlayer {
 public:
  virtual ~VideoPlayer() = default;  // releases the player (its picture first)
  virtual void setListener(VideoPlayerListener* listener) = 0;
  // Opens `url`; no start position plays from the beginning. Throws std::runtime_error when the
  // player refuses the command.
  virtual void open(const std::string& url, std::optional<double> startSeconds, bool play) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual void seek(double seconds) = 0;
  virtual void setVolume(int volume) = 0;
  // The sound output device by libmpv's name; none is the system default.
  virtual void setOutputDevice(const std::optional<std::string>& device) = 0;
  // The decoded picture; null for a player without one.
  virtual VideoFrames* frames() = 0;
};

using VideoPlayerFactory = std::function<std::unique_ptr<VideoPlayer>(const MpvOptions& options)>;

}  // namespace plimo::voice
