#pragma once

// VideoEngine: the one interface of the engines a chat video plays through. The innermost engine
// drives one libmpv player (MpvVideoEngine); GuardedVideoEngine holds an application sound output
// while the video plays; RenewingEngine takes short-lived passes for ticketed servers and reopens
// after a stream failure at the last good position. A stack is made for one playback, opened once
// and disposed once; after dispose no engine of it publishes a status or holds an output.
//
// Main thread only.

#include "app/async/task.h"
#include "app/voice/play_source.h"
#include "app/voice/video_status.h"

namespace plimo::voice {

class VideoFrames;  // app/voice/video_frames.h

class VideoEngine {
 public:
  virtual ~VideoEngine() = default;

  virtual VideoStatusHolder& status() = 0;
  // Loads the video from `url`, starting at `start`, playing or paused. `headers` are the request
  // headers the source needs; the player itself never holds them.
  virtual async::Task<void> open(std::string url, HeaderPairs headers, VideoTime start = VideoTime{0},
                                 bool play = true) = 0;
  // From the end, starts again at 0.
  virtual async::Task<void> play() = 0;
  virtual async::Task<void> pause() = 0;
  virtual async::Task<void> seek(VideoTime position) = 0;
  virtual async::Task<void> setMuted(bool muted) = 0;
  // The decoded picture, for a view to paint; null when the engine shows no picture.
  virtual VideoFrames* frames() = 0;
  virtual async::Task<void> dispose() = 0;
};

}  // namespace plimo::voice
