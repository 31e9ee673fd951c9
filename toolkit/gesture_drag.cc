#include "toolkit/gesture_drag.h"

#include <gtk/gtk.h>

namespace toolkit {

void VelocityTracker::add(uint32_t timeMs, double x, double y) {
  _samples.push_back({timeMs, x, y});
  // Unsigned differences keep working across the 32-bit wrap of GDK's stamps.
  while (_samples.size() > 2 && timeMs - _samples.front().time > kWindowMs) _samples.pop_front();
}

VelocityTracker::Velocity VelocityTracker::velocity() const {
  if (_samples.size() < 2) return {};
  const Sample& last = _samples.back();
  // The oldest sample still inside the window; one older sample may be kept only as the far end of a
  // pause, which must not count.
  const Sample* first = nullptr;
  for (const Sample& s : _samples) {
    if (last.time - s.time <= kWindowMs) {
      first = &s;
      break;
    }
  }
  if (first == nullptr || first == &last || last.time == first->time) return {};
  double seconds = (last.time - first->time) / 1000.0;
  return {(last.x - first->x) / seconds, (last.y - first->y) / seconds};
}

bool acceptsPointer(DragPointers pointers, GdkInputSource source) {
  if (pointers == DragPointers::Any) return true;
  return source == GDK_SOURCE_TOUCHSCREEN || source == GDK_SOURCE_PEN || source == GDK_SOURCE_ERASER;
}

DragHelper::DragHelper(Gtk::Widget& widget, DragPointers pointers, Handlers handlers)
    : _pointers(pointers), _handlers(std::move(handlers)), _gesture(Gtk::GestureDrag::create(widget)) {
  _gesture->set_propagation_phase(Gtk::PHASE_BUBBLE);
  // Hits pass on to the widget's children: the drag only claims the sequence once it really moves.
  _gesture->signal_drag_begin().connect(sigc::mem_fun(*this, &DragHelper::_onBegin));
  _gesture->signal_drag_update().connect(sigc::mem_fun(*this, &DragHelper::_onUpdate));
  _gesture->signal_drag_end().connect(sigc::mem_fun(*this, &DragHelper::_onEnd));
  _gesture->signal_cancel().connect(sigc::mem_fun(*this, &DragHelper::_onCancel));
}

DragHelper::~DragHelper() {
  // The gesture may outlive this helper while GTK holds a reference during dispatch.
  _gesture->set_propagation_phase(Gtk::PHASE_NONE);
}

const GdkEvent* DragHelper::_lastEvent() const {
  auto* gesture = const_cast<GtkGestureDrag*>(_gesture->gobj());
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  return gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
}

uint32_t DragHelper::_eventTime() const {
  const GdkEvent* event = _lastEvent();
  return event ? gdk_event_get_time(event) : 0;
}

void DragHelper::_onBegin(double x, double y) {
  _dragging = false;
  _velocity.reset();
  const GdkEvent* event = _lastEvent();
  GdkDevice* device = event ? gdk_event_get_source_device(event) : nullptr;
  if (device == nullptr || !acceptsPointer(_pointers, gdk_device_get_source(device))) {
    _gesture->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  if (_handlers.start && !_handlers.start(x, y)) {
    _gesture->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  _dragging = true;
  _startX = x;
  _startY = y;
  _lastOffsetX = 0;
  _lastOffsetY = 0;
  _velocity.add(_eventTime(), x, y);
}

void DragHelper::_onUpdate(double offsetX, double offsetY) {
  if (!_dragging) return;
  _velocity.add(_eventTime(), _startX + offsetX, _startY + offsetY);
  double dx = offsetX - _lastOffsetX;
  double dy = offsetY - _lastOffsetY;
  _lastOffsetX = offsetX;
  _lastOffsetY = offsetY;
  if (_handlers.update && (dx != 0 || dy != 0)) _handlers.update(dx, dy);
}

void DragHelper::_onEnd(double offsetX, double offsetY) {
  if (!_dragging) return;
  // GTK also ends a drag whose sequence another gesture took (denied) while the pointer is still
  // down: that is no release, and a fling must not be read into it.
  const GdkEvent* event = _lastEvent();
  GdkEventType type = event ? gdk_event_get_event_type(event) : GDK_NOTHING;
  if (type != GDK_BUTTON_RELEASE && type != GDK_TOUCH_END) {
    _onCancel(nullptr);
    return;
  }
  _dragging = false;
  double dx = offsetX - _lastOffsetX;
  double dy = offsetY - _lastOffsetY;
  if (_handlers.update && (dx != 0 || dy != 0)) _handlers.update(dx, dy);
  _velocity.add(_eventTime(), _startX + offsetX, _startY + offsetY);
  if (_handlers.end) _handlers.end(_velocity.velocity());
}

void DragHelper::_onCancel(GdkEventSequence*) {
  if (!_dragging) return;
  _dragging = false;
  if (_handlers.cancel) _handlers.cancel();
}

}  // namespace toolkit
