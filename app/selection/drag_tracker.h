#pragma once

// The pointer side of dragging over the message rows, free of any toolkit: which pointer drives the
// drag, when a press becomes a drag (only once the pointer reaches another row than the pressed
// one), the range it reaches, the edge scroll speed near the top and bottom edges and one step of
// the edge scroll. The view feeds it pointer events and frame ticks and gives it the list's scroll.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace plimo::selection {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

class DragTracker {
 public:
  static constexpr double kEdge = 48;         // pixels inside an edge where scrolling starts
  static constexpr double kMaxSpeed = 1200;   // pixels per second at the edge and beyond

  struct Hooks {
    // The row under a window point, or none.
    std::function<std::optional<size_t>(Point)> rowAt;
    // The range now reaches `row` from `anchor`.
    std::function<void(size_t anchor, size_t row)> dragRange;
    // The drag started (the selection now is its base).
    std::function<void()> dragStart;
    // The edge scroll cannot move further toward older messages.
    std::function<void()> olderEdge;
    // The list's scroll: larger offsets lie toward older messages.
    std::function<bool()> scrollAttached;
    std::function<double()> offset;
    std::function<double()> minOffset;
    std::function<double()> maxOffset;
    // Moves the list to an offset that may lie beyond an extent when the list already does.
    std::function<void(double)> jumpTo;
    // The frame ticker: started with the elapsed time counted from 0, stopped.
    std::function<void()> startTicker;
    std::function<void()> stopTicker;
  };
  explicit DragTracker(Hooks hooks) : _hooks(std::move(hooks)) {}

  // The edge scroll speed for a pointer at `y` in an area `height` high: positive near the top.
  static double edgeSpeed(double y, double height);

  // `primaryMouseOnly`: a mouse press whose only button is the primary one; others only count as down.
  void down(int pointer, Point window, bool primaryMouseOnly);
  // `local`: the point in the area and the area's height, none while it is not laid out.
  void move(int pointer, Point window, std::optional<Point> local, std::optional<double> height);
  // Release or cancel.
  void end(int pointer);
  // Selection entered from a row's menu while a pointer is held: that pointer drags from `row`.
  void begin(size_t row);
  // One frame of the edge scroll, `elapsed` seconds since the ticker started.
  void tick(double elapsed);

  bool dragging() const { return _anchorRow.has_value(); }
  std::optional<size_t> anchorRow() const { return _anchorRow; }
  std::optional<size_t> lastRow() const { return _lastRow; }
  double speed() const { return _speed; }
  bool ticking() const { return _ticking; }
  // Where the count badge follows the pointer, none when hidden.
  std::optional<Point> badgeAt() const { return _badgeAt; }

 private:
  void _follow();
  void _edgeAt(std::optional<Point> local, std::optional<double> height);
  void _stopEdge();

  Hooks _hooks;
  std::vector<int> _down;  // in the order they went down
  std::optional<int> _pointer;
  std::optional<size_t> _pressRow;
  std::optional<size_t> _anchorRow;
  std::optional<size_t> _lastRow;
  bool _showCount = false;
  std::optional<Point> _lastPos;
  double _speed = 0;
  double _lastTick = 0;
  bool _olderAsked = false;
  bool _ticking = false;
  std::optional<Point> _badgeAt;
};

}  // namespace plimo::selection
