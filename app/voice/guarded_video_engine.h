#pragma once

// GuardedVideoEngine: holds one of the application's sound outputs (AppAudioOutput) while the video
// it wraps is meant to play, and never more than one: claimed on a playing open and on play, ended
// on pause, at the end of the video, on a failed open or play, and on dispose.

#include "app/voice/video_engine.h"

#include <sigc++/connection.h>

#include <functional>
#include <memory>

namespace plimo::voice {

class GuardedVideoEngine : public VideoEngine {
 public:
  // `begin` starts holding one output and returns what ends that hold.
  GuardedVideoEngine(std::unique_ptr<VideoEngine> inner, std::function<std::function<void()>()> begin);
  ~GuardedVideoEngine() override;

  VideoStatusHolder& status() override { return _inner->status(); }
  async::Task<void> open(std::string url, HeaderPairs headers, VideoTime start, bool play) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> seek(VideoTime position) override { return _inner->seek(position); }
  async::Task<void> setMuted(bool muted) override { return _inner->setMuted(muted); }
  VideoFrames* frames() override { return _inner->frames(); }
  async::Task<void> dispose() override;

 private:
  void _claim();
  std::function<void()> _take();

  std::unique_ptr<VideoEngine> _inner;
  std::function<std::function<void()>()> _begin;
  std::function<void()> _held;
  bool _completed;
  bool _disposed = false;
  sigc::connection _following;
};

}  // namespace plimo::voice
