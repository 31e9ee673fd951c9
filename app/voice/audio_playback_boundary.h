#pragma once

// Decides when sound really comes out of a player: only once the position has moved forward while
// playing and not buffering; and when it stops: at once on pause, buffering, a reset or the end.
// Emits a value only when it differs from the last one emitted.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace plimo::voice {

class AudioPlaybackBoundary {
 public:
  explicit AudioPlaybackBoundary(std::function<void(bool)> emit) : _emit(std::move(emit)) {}

  void reset(std::optional<int64_t> positionUs = 0, int index = 0);
  void onPlaying(bool playing);
  void onBuffering(bool buffering);
  void onIndex(int index);
  void onPosition(int64_t positionUs);

 private:
  void emit(bool value);

  std::function<void(bool)> _emit;
  bool _playing = false;
  bool _buffering = false;
  bool _last = false;
  std::optional<int64_t> _position = 0;
  int _index = 0;
};

}  // namespace plimo::voice
