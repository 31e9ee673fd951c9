#pragma once

// RenewingEngine: plays a file from a server reached with short-lived tickets. It takes a player
// pass (headers with an expiry) before opening, and after a stream failure takes a new pass and
// reopens at the last good position, showing the last good picture as buffering meanwhile. Up to
// three failures within 300 s are repaired so; the fourth is shown. A seek outside what the player
// has read, with a pass about to expire, reopens with a fresh pass instead.

#include "app/async/task_group.h"
#include "app/voice/video_engine.h"

#include <sigc++/connection.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace plimo::voice {

struct VideoPass {
  HeaderPairs headers;
  int64_t expiryMs = 0;  // on the engine's clock
};

class RenewingEngine : public VideoEngine {
 public:
  using PassSource = std::function<async::Task<VideoPass>(bool renew)>;
  // `nowMs` is the clock the pass expiries are read on (the ticket box's).
  RenewingEngine(std::unique_ptr<VideoEngine> inner, PassSource passes, std::function<int64_t()> nowMs);
  ~RenewingEngine() override;

  VideoStatusHolder& status() override { return _status; }
  // The caller's headers, start and play are not used: the engine opens with its own pass, from 0.
  async::Task<void> open(std::string url, HeaderPairs headers, VideoTime start, bool play) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> seek(VideoTime position) override;
  async::Task<void> setMuted(bool muted) override;
  VideoFrames* frames() override { return _inner->frames(); }
  async::Task<void> dispose() override;

 private:
  void _follow(const VideoStatus& inner);
  async::Task<void> _reopen(VideoTime target, bool renew);
  void _publish(VideoStatus status);
  bool _cached(VideoTime t) const;
  template <class F>
  void _showWanted(F apply);

  std::unique_ptr<VideoEngine> _inner;
  PassSource _passes;
  std::function<int64_t()> _nowMs;
  VideoStatusHolder _status;
  VideoStatus _shown;
  std::string _url;
  std::optional<int64_t> _expiryMs;
  std::optional<VideoTime> _reopenTarget;
  std::optional<VideoTime> _seekTarget;
  VideoTime _cachedFrom{0};
  bool _wantPlaying = true;
  bool _wantMuted = false;
  bool _inError = false;
  std::deque<int64_t> _failures;
  uint64_t _generation = 0;
  bool _disposed = false;
  sigc::connection _following;
  async::TaskGroup _tasks{"video"};
};

}  // namespace plimo::voice
