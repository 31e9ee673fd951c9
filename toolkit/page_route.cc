/*
 * Lets a finger or pen drag a page off to the right to go back. The gesture handlers turn pixel
 * offsets into fractions of the navigator's width for dragStart, dragUpdate and dragEnd, which
 * drive the route's motion between 1 (in place) and 0 (gone). A release pops through the navigator
 * or runs the page back, and the gesture counts as in progress until that run settles.
 */
#include "toolkit/page_route.h"

#include <algorithm>
#include <cmath>

#include "toolkit/navigator.h"

namespace toolkit {
namespace {

// Samples older than this do not count towards the release velocity.
constexpr uint32_t kVelocityWindowMs = 100;

bool fingerOrPen(GdkDevice* device) {
  if (device == nullptr) return false;
  switch (gdk_device_get_source(device)) {
    case GDK_SOURCE_TOUCHSCREEN:
    case GDK_SOURCE_PEN:
    case GDK_SOURCE_ERASER:
      return true;
    default:
      return false;
  }
}

}  // namespace

PageRoute::PageRoute(std::unique_ptr<Gtk::Widget> page, bool swipeBack)
    : Route(std::move(page), kTransition), _swipeBack(swipeBack) {}

// The watch's slot captures this, while the motion it listens to belongs to the base class and
// outlives this body.
PageRoute::~PageRoute() { _settleWatch.disconnect(); }

std::chrono::milliseconds PageRoute::settleTime(double fraction) {
  // A release with almost nothing left to travel still takes 60 ms.
  const auto ms = std::llround(std::clamp(fraction, 0.0, 1.0) * kSettleMsPerWidth);
  return std::chrono::milliseconds(std::max<long long>(ms, 60));
}

bool PageRoute::canSwipe() const {
  Navigator* nav = navigator();
  if (nav == nullptr || isFirst() || hasLocalHistory() || !popAllowed()) return false;
  if (nav->userGestureInProgress()) return false;
  if (motion().status() != MotionStatus::completed) return false;
  // Nothing lies on top: this route is the current one and no route above is still leaving.
  return isCurrent() && nav->_entries.back().route.get() == this;
}

bool PageRoute::dragStart() {
  if (!canSwipe()) return false;
  motion().stop();
  navigator()->didStartUserGesture();
  return true;
}

void PageRoute::dragUpdate(double delta) { motion().setValue(std::clamp(motion().value() - delta, 0.0, 1.0)); }

void PageRoute::dragEnd(double velocity) {
  Navigator* nav = navigator();
  RouteMotion& m = motion();
  const double value = m.value();
  // Velocity is in widths per second. From 1 up its direction decides, so 1.5 pops even at value
  // 0.8 and -1.2 stays even at 0.3; below that, a value of 0.5 or less pops.
  const bool popIt = std::abs(velocity) >= 1.0 ? velocity > 0 : value <= 0.5;
  if (popIt) {
    // Reached by the navigator as any pop; the run back to 0 is then made to match the finger.
    if (nav != nullptr) nav->pop();
    if (m.animating()) m.animateTo(0.0, settleTime(value), easeOutCubic);
  } else {
    m.animateTo(1.0, settleTime(1.0 - value), easeOutCubic);
  }
  if (nav == nullptr) return;
  if (m.animating()) {
    _settleWatch.disconnect();
    // Connected after animateTo, so a status emitted during that call does not end the gesture.
    // While the gesture counts, Navigator::_curved returns the raw value, which keeps the easing
    // given above from being applied twice.
    _settleWatch = m.signalStatus().connect([this, nav](MotionStatus) {
      _settleWatch.disconnect();
      nav->didStopUserGesture();
    });
  } else {
    nav->didStopUserGesture();
  }
}

void PageRoute::_attachGesture(Gtk::Widget& frame) {
  _frame = &frame;
  if (!_swipeBack) return;
  _drag = Gtk::GestureDrag::create(frame);
  _drag->set_propagation_phase(Gtk::PHASE_BUBBLE);
  _drag->signal_drag_begin().connect(sigc::mem_fun(*this, &PageRoute::_gestureBegin));
  _drag->signal_drag_update().connect(sigc::mem_fun(*this, &PageRoute::_gestureUpdate));
  _drag->signal_drag_end().connect(sigc::mem_fun(*this, &PageRoute::_gestureEnd));
  _drag->signal_cancel().connect(sigc::mem_fun(*this, &PageRoute::_gestureCancel));
}

void PageRoute::_gestureBegin(double, double) {
  GdkEventSequence* sequence = _drag->get_current_sequence();
  const GdkEvent* event = _drag->get_last_event(sequence);
  // Finger and pen only: a mouse or a trackpad never drags a page back.
  if (event == nullptr || !fingerOrPen(gdk_event_get_source_device(event))) {
    _drag->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  _dragging = dragStart();
  _lastOffset = 0;
  _samples.clear();
  _samples.emplace_back(gdk_event_get_time(event), 0.0);
}

void PageRoute::_gestureUpdate(double offsetX, double) {
  if (!_dragging) return;
  const double width = std::max(1, navigator() != nullptr ? navigator()->get_allocated_width() : 1);
  // Offsets count from the start of the drag, so only the step since the last one is applied.
  dragUpdate((offsetX - _lastOffset) / width);
  _lastOffset = offsetX;
  if (const GdkEvent* event = _drag->get_last_event(_drag->get_current_sequence())) {
    const uint32_t time = gdk_event_get_time(event);
    _samples.emplace_back(time, offsetX);
    while (_samples.size() > 2 && time - _samples.front().first > kVelocityWindowMs) _samples.pop_front();
  }
}

void PageRoute::_gestureEnd(double offsetX, double) {
  if (!_dragging) return;
  _dragging = false;
  const double width = std::max(1, navigator() != nullptr ? navigator()->get_allocated_width() : 1);
  double velocity = 0;
  if (_samples.size() >= 2) {
    const auto& [t0, x0] = _samples.front();
    const auto& [t1, x1] = _samples.back();
    // 40 pixels in 80 ms give 500 per second, which on a width of 400 is 1.25 widths, enough for a
    // flick. With equal times the velocity stays 0 and the position decides.
    if (t1 > t0) velocity = (x1 - x0) / (double(t1 - t0) / 1000.0);
  }
  dragEnd(velocity / width);
}

void PageRoute::_gestureCancel(GdkEventSequence*) {
  if (!_dragging) return;
  _dragging = false;
  dragEnd(0);
}

}  // namespace toolkit
