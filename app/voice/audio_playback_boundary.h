#pragma once

// Decides when sound really comes out of a player: only once the position has moved forward while
// playing and not buffering; and when it stops: at once on pause, buffering, a reset or the end.
// Emits a value only when it differs from the last one emitted.
//
// A playlist plays its entries without a gap: an entry ends when its last sound has been handed to
// the output, which then still plays it for a few hundred ms while the next entry opens behind it.
// Such an end is a handover, not a stop: the sound goes on until the next entry's own sound takes
// over, and only a pause, buffering, a reset, a stop or the end of the whole list ends it.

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
  // The playing entry ended at its end and another one follows it.
  void onHandover();
  // Sound ends now, a handover included: a pause, a stop or the end of the list.
  void stop();

 private:
  void emit(bool value);

  std::function<void(bool)> _emit;
  bool _playing = false;
  bool _buffering = false;
  bool _last = false;
  bool _handover = false;
  std::optional<int64_t> _position = 0;
  int _index = 0;
};

}  // namespace plimo::voice
