/*
 * Turns pointer events into row ranges for the selection and scrolls the list while the pointer is
 * near an edge. A drag starts from a mouse press that leaves its row, or from begin while a
 * pointer is held. Moves and ticks both go through _follow, which reports a range when the row
 * changes.
 */
#include "app/selection/drag_tracker.h"

#include <algorithm>

namespace plimo::selection {

// Positive near the top, negative near the bottom, zero between. At y = kEdge / 2 the result is
// half of kMaxSpeed, and past the edge it stays at the full speed.
double DragTracker::edgeSpeed(double y, double height) {
  double push = 0;
  if (y < kEdge) {
    push = kEdge - y;
  } else if (y > height - kEdge) {
    push = -(y - (height - kEdge));
  }
  return std::clamp(push / kEdge, -1.0, 1.0) * kMaxSpeed;
}

void DragTracker::down(int pointer, Point window, bool primaryMouseOnly) {
  // Every pointer is remembered, not just the dragging one, so that begin can take over the latest
  // one still held.
  if (std::find(_down.begin(), _down.end(), pointer) == _down.end()) _down.push_back(pointer);
  if (!primaryMouseOnly) return;
  _pointer = pointer;
  _showCount = true;
  _lastRow.reset();
  _anchorRow.reset();
  _pressRow = _hooks.rowAt(window);
}

void DragTracker::move(int pointer, Point window, std::optional<Point> local, std::optional<double> height) {
  if (_pointer != pointer) return;
  _lastPos = window;
  if (!_anchorRow) {
    const std::optional<size_t> row = _hooks.rowAt(window);
    // A press that stays within its row, or that landed on no row, selects nothing.
    if (!_pressRow || !row || *row == *_pressRow) return;
    _anchorRow = _pressRow;
    // Must precede _follow, whose ranges build on the base selection taken at the start.
    if (_hooks.dragStart) _hooks.dragStart();
  }
  _follow();
  if (_showCount) _badgeAt = local ? *local : window;
  _edgeAt(local, height);
}

void DragTracker::end(int pointer) {
  std::erase(_down, pointer);
  if (_pointer != pointer) return;
  _lastRow.reset();
  _anchorRow.reset();
  _pressRow.reset();
  _pointer.reset();
  _lastPos.reset();
  _badgeAt.reset();
  _stopEdge();
}

void DragTracker::begin(size_t row) {
  if (_down.empty()) return;
  _pointer = _down.back();
  _showCount = false;
  _anchorRow = row;
  // No range is reported until the pointer reaches another row.
  _lastRow = row;
  if (_hooks.dragStart) _hooks.dragStart();
}

void DragTracker::tick(double elapsed) {
  const double dt = elapsed - _lastTick;
  _lastTick = elapsed;
  // Scrolling moves rows under a resting pointer, so the range is updated without a move event.
  _follow();
  if (!_hooks.scrollAttached || !_hooks.scrollAttached() || dt <= 0) return;
  const double now = _hooks.offset();
  // A list may stand beyond its extents (it kept the reader's rows still while newer ones arrived):
  // the step starts where it stands and moves at the edge speed, never at once to an extent.
  const double target =
      std::clamp(now + _speed * dt, std::min(now, _hooks.minOffset()), std::max(now, _hooks.maxOffset()));
  if (target != now) {
    _hooks.jumpTo(target);
    // Moving re-arms the request for older rows, so resting at that end asks once.
    _olderAsked = false;
  } else if (_speed > 0 && !_olderAsked) {
    _olderAsked = true;
    if (_hooks.olderEdge) _hooks.olderEdge();
  }
}

void DragTracker::_follow() {
  if (!_anchorRow || !_lastPos) return;
  std::optional<size_t> row = _hooks.rowAt(*_lastPos);
  // Over a gap or outside the list, the last row reached stays the end of the range.
  if (!row) row = _lastRow;
  if (!row || row == _lastRow) return;
  _lastRow = row;
  _hooks.dragRange(*_anchorRow, *row);
}

void DragTracker::_edgeAt(std::optional<Point> local, std::optional<double> height) {
  if (!local || !height) return;
  _speed = edgeSpeed(local->y, *height);
  if (_speed == 0) {
    _stopEdge();
    return;
  }
  // A running ticker is left alone and uses the new speed at its next tick.
  if (!_ticking) {
    _ticking = true;
    _lastTick = 0;
    if (_hooks.startTicker) _hooks.startTicker();
  }
}

void DragTracker::_stopEdge() {
  _speed = 0;
  _olderAsked = false;
  if (_ticking) {
    _ticking = false;
    if (_hooks.stopTicker) _hooks.stopTicker();
  }
}

}  // namespace plimo::selection
