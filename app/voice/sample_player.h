#pragma once

// SamplePlayer: plays one short sample of a speech voice, on an engine of its own, so the user can
// hear a voice before choosing it. play() returns when the sample has ended, was stopped or was
// replaced by a newer play; it fails (with libmpv's text, or "timeout") when the sample cannot be
// opened or has not started 15 s after the play began. Main thread only.

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/mpv_audio.h"

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo::voice {

class SamplePlayer {
 public:
  static constexpr async::Millis kStartLimit{15000};

  // `makeEngine` makes the engine on the first play (and again after dispose); it may throw.
  SamplePlayer(async::Clock& clock, std::function<std::unique_ptr<MpvAudio>()> makeEngine);
  ~SamplePlayer();
  SamplePlayer(const SamplePlayer&) = delete;
  SamplePlayer& operator=(const SamplePlayer&) = delete;

  async::Task<void> play(std::string url, HeaderPairs headers);
  async::Task<void> stop();
  async::Task<void> dispose();

  // How far the sample has played, 0.0 to 1.0; 0.0 while nothing plays.
  async::ObservableValue<double>& progress() { return _progress; }

 private:
  void _ready();
  void _finish(std::optional<std::string> error = std::nullopt);
  async::Task<void> _open(PlaySource source, int id);

  std::function<std::unique_ptr<MpvAudio>()> _makeEngine;
  std::optional<async::Deferred<void>> _current;
  int _currentId = 0;
  int64_t _durationUs = 0;
  async::ObservableValue<double> _progress{0.0};
  async::Timer _startTimer;
  std::vector<sigc::connection> _links;
  // Declared last: the steps go before the engine they use.
  std::unique_ptr<MpvAudio> _engine;
  async::TaskGroup _tasks{"sample player"};
};

}  // namespace plimo::voice
