#pragma once

// VideoStatus: what a video player shows at one moment, and VideoStatusHolder, its observable holder.
// Unlike an ObservableValue, the holder tells its listeners of every status set, equal or not: the
// engines publish one status per player event and the outer engines follow each of them in order.

#include "app/voice/play_source.h"

#include <sigc++/signal.h>

#include <chrono>
#include <cmath>
#include <string>

namespace plimo::voice {

using VideoTime = std::chrono::microseconds;

struct VideoStatus {
  bool playing = false;
  bool buffering = true;
  bool completed = false;
  VideoTime position{0};
  VideoTime duration{0};  // 0 until the player reports it
  VideoTime buffered{0};  // end of the buffered range
  int width = 0;          // frame size; 0 until the player reports it
  int height = 0;
  bool muted = false;
  std::string error;  // "" while playback has not failed
};

// Seconds from the player as a time; a value that is not finite (or below 0) reads as 0.
inline VideoTime videoTimeOfSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return VideoTime{0};
  return VideoTime{static_cast<int64_t>(std::llround(seconds * 1e6))};
}

class VideoStatusHolder {
 public:
  const VideoStatus& value() const { return _value; }
  // Stores and tells every listener, synchronously, even when nothing changed. A released holder
  // keeps its last value and tells nobody.
  void set(VideoStatus status) {
    if (_released) return;
    _value = std::move(status);
    const VideoStatus now = _value;
    _changed.emit(now);
  }
  sigc::signal<void(const VideoStatus&)>& changed() { return _changed; }
  void release() {
    _released = true;
    _changed.clear();
  }

 private:
  VideoStatus _value;
  bool _released = false;
  sigc::signal<void(const VideoStatus&)> _changed;
};

}  // namespace plimo::voice
