#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <gdk/gdk.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/widget.h>

namespace toolkit {

// The release velocity of a drag, from the pointer samples of its last 100 ms: the straight line from
// the oldest kept sample to the newest, so one jittery event at the end does not decide a fling.
class VelocityTracker {
 public:
  struct Velocity {
    double x = 0;  // pixels per second, positive to the right
    double y = 0;  // pixels per second, positive downwards
  };

  static constexpr uint32_t kWindowMs = 100;

  // `timeMs` is the event time (GDK's millisecond stamps); samples must not go back in time.
  void add(uint32_t timeMs, double x, double y);
  // 0 when fewer than two samples lie within the window, or when they share one time stamp.
  Velocity velocity() const;
  void reset() { _samples.clear(); }

 private:
  struct Sample {
    uint32_t time;
    double x;
    double y;
  };
  std::deque<Sample> _samples;
};

// Which pointers may start a drag. The swipe-back gesture takes fingers and pens only, so a mouse drag
// on a page selects text instead of moving the page.
enum class DragPointers { Any, TouchAndPen };

// Whether a device of this source may drive a drag that accepts `pointers`.
bool acceptsPointer(DragPointers pointers, GdkInputSource source);

// A drag over GTK's drag gesture, reported as the swipe-back route and list drags need it: start at
// pointer down (no slop), movement as deltas since the previous update, and the release velocity.
// Owned by the view that owns `widget`; the gesture dies with this helper.
class DragHelper {
 public:
  struct Handlers {
    // At pointer down, in widget coordinates; false refuses the drag (no update, end or cancel follows).
    std::function<bool(double x, double y)> start;
    // Movement since the previous update (or the start), in pixels.
    std::function<void(double dx, double dy)> update;
    // Release, with the velocity in pixels per second.
    std::function<void(VelocityTracker::Velocity velocity)> end;
    // The drag was taken away before a release (a grab, another gesture claimed the sequence).
    std::function<void()> cancel;
  };

  DragHelper(Gtk::Widget& widget, DragPointers pointers, Handlers handlers);
  ~DragHelper();
  DragHelper(const DragHelper&) = delete;
  DragHelper& operator=(const DragHelper&) = delete;

  bool dragging() const { return _dragging; }
  Gtk::GestureDrag& gesture() { return *_gesture.operator->(); }

 private:
  void _onBegin(double x, double y);
  void _onUpdate(double offsetX, double offsetY);
  void _onEnd(double offsetX, double offsetY);
  void _onCancel(GdkEventSequence* sequence);
  const GdkEvent* _lastEvent() const;
  uint32_t _eventTime() const;

  DragPointers _pointers;
  Handlers _handlers;
  Glib::RefPtr<Gtk::GestureDrag> _gesture;
  VelocityTracker _velocity;
  bool _dragging = false;
  double _startX = 0;
  double _startY = 0;
  double _lastOffsetX = 0;
  double _lastOffsetY = 0;
};

}  // namespace toolkit
