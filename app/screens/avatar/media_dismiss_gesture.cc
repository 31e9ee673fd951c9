/*
 * Follows one pointer from press to release, reports its travel through callbacks, and decides
 * whether the finished drag closes the picture. Past the slop, a mainly vertical drag is put to
 * `resolve`, and updates flow only once acceptGesture has been called. Each path that ends a drag
 * calls _forget before its callbacks, so they find the recogniser idle. swipeEnd keeps no state.
 */
#include "app/screens/avatar/media_dismiss_gesture.h"

#include <algorithm>
#include <cmath>

namespace plimo {
namespace {

constexpr double kSlop = 8;
constexpr double kFlick = 800;
constexpr int64_t kVelocityWindowMs = 100;

}  // namespace

void MediaDismissGesture::addAllowedPointer(int64_t pointer, DragOffset position, int64_t timeMs) {
  if (_pointer) {
    // A second finger: the swipe gives way to the pinch.
    const int64_t first = *_pointer;
    const bool wasAccepted = _accepted;
    _forget();
    if (resolve) resolve(first, false);
    if (wasAccepted && onCancel) onCancel();
    return;
  }
  if (!canStart || !canStart()) return;
  if (startsAt && !startsAt(position)) return;
  _pointer = pointer;
  _start = position;
  _delta = {};
  _accepted = false;
  _samples = {{timeMs, position.dy}};
}

void MediaDismissGesture::move(int64_t pointer, DragOffset position, int64_t timeMs) {
  if (_pointer != pointer) return;
  _delta = {position.dx - _start.dx, position.dy - _start.dy};
  _samples.push_back({timeMs, position.dy});
  if (_accepted) {
    if (onUpdate) onUpdate(_delta);
    return;
  }
  // A delta of (3, 9) claims the pointer; (9, 9) is a tie, counts as horizontal and gives up.
  if (std::abs(_delta.dx) > kSlop || std::abs(_delta.dy) > kSlop) {
    const bool vertical = std::abs(_delta.dy) > std::abs(_delta.dx);
    if (vertical) {
      // `_accepted` stays false until acceptGesture answers, so further vertical moves claim
      // again.
      if (resolve) resolve(pointer, true);
    } else {
      _forget();
      if (resolve) resolve(pointer, false);
    }
  }
}

void MediaDismissGesture::up(int64_t pointer, int64_t timeMs) {
  if (_pointer != pointer) return;
  const bool wasAccepted = _accepted;
  // Must be read before _forget clears the samples.
  const double velocity = _velocityY(timeMs);
  _forget();
  if (wasAccepted) {
    if (onEnd) onEnd(velocity);
  } else if (resolve) {
    resolve(pointer, false);
  }
}

void MediaDismissGesture::cancel(int64_t pointer) {
  if (_pointer != pointer) return;
  const bool wasAccepted = _accepted;
  _forget();
  if (wasAccepted) {
    if (onCancel) onCancel();
  } else if (resolve) {
    resolve(pointer, false);
  }
}

void MediaDismissGesture::acceptGesture(int64_t pointer) {
  if (_pointer != pointer) return;
  _accepted = true;
  if (onUpdate) onUpdate(_delta);
}

void MediaDismissGesture::rejectGesture(int64_t pointer) {
  if (_pointer != pointer) return;
  const bool wasAccepted = _accepted;
  _forget();
  if (wasAccepted && onCancel) onCancel();
}

void MediaDismissGesture::_forget() {
  _pointer.reset();
  _accepted = false;
  _samples.clear();
}

double MediaDismissGesture::_velocityY(int64_t nowMs) const {
  // Over the last 100 ms of samples: distance over time.
  const Sample* first = nullptr;
  // With samples y=10 at 50 ms and y=80 at 120 ms, a release at 130 ms gives 70 * 1000 / 70 =
  // 1000. A rest of over 100 ms gives 0.
  for (const Sample& s : _samples) {
    if (nowMs - s.timeMs <= kVelocityWindowMs) {
      first = &s;
      break;
    }
  }
  if (!first || _samples.empty()) return 0;
  const Sample& last = _samples.back();
  const int64_t span = last.timeMs - first->timeMs;
  if (span <= 0) return 0;
  return (last.y - first->y) * 1000.0 / double(span);
}

// In a window 1000 high, 200 closes at any speed, while 50 needs at least 800 in the same
// direction.
SwipeEnd swipeEnd(double offsetDy, double velocity, double windowHeight, bool cancelled) {
  const bool close =
      !cancelled && (std::abs(offsetDy) >= windowHeight / 5 || (std::abs(velocity) >= kFlick && velocity * offsetDy > 0));
  if (!close) return {};
  int duration = 220;
  // A speed of 1000 gives 176 ms; 1600 gives 110, raised to 120.
  if (std::abs(velocity) > kFlick) duration = std::clamp(int(std::lround(176000.0 / std::abs(velocity))), 120, 220);
  return {true, duration};
}

}  // namespace plimo
