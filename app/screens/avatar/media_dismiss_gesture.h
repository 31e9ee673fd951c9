#pragma once

// Swipe-to-close for picture viewers: a recogniser that follows one pointer and claims only mainly
// vertical drags, and the decision taken when the drag ends. On the Linux desktop the switch
// pictureSwipeToClose() is off and no viewer attaches it; it is kept whole for the platforms that do.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace plimo {

// Whether a vertical swipe closes picture and avatar viewers: never on the Linux desktop.
constexpr bool pictureSwipeToClose() { return false; }

struct DragOffset {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const DragOffset&, const DragOffset&) = default;
};

class MediaDismissGesture {
 public:
  // Asked at each pointer down; false by default.
  std::function<bool()> canStart = [] { return false; };
  // A pointer is taken unless this answers false for its position.
  std::function<bool(DragOffset position)> startsAt;
  std::function<void(DragOffset delta)> onUpdate;
  // Vertical velocity in logical pixels per second.
  std::function<void(double velocity)> onEnd;
  std::function<void()> onCancel;
  // The competition for the pointer: the recogniser declares itself out (false) or the winner (true).
  std::function<void(int64_t pointer, bool claim)> resolve;

  void addAllowedPointer(int64_t pointer, DragOffset position, int64_t timeMs);
  void move(int64_t pointer, DragOffset position, int64_t timeMs);
  void up(int64_t pointer, int64_t timeMs);
  void cancel(int64_t pointer);
  void acceptGesture(int64_t pointer);
  void rejectGesture(int64_t pointer);

  std::optional<int64_t> followed() const { return _pointer; }
  bool accepted() const { return _accepted; }

 private:
  void _forget();
  double _velocityY(int64_t nowMs) const;

  std::optional<int64_t> _pointer;
  DragOffset _start;
  DragOffset _delta;
  bool _accepted = false;
  struct Sample {
    int64_t timeMs;
    double y;
  };
  std::vector<Sample> _samples;
};

// What the end of a swipe does: close (with the movement's length) or spring back.
struct SwipeEnd {
  bool close = false;
  int durationMs = 0;  // of the close movement
  friend bool operator==(const SwipeEnd&, const SwipeEnd&) = default;
};
SwipeEnd swipeEnd(double offsetDy, double velocity, double windowHeight, bool cancelled);

}  // namespace plimo
