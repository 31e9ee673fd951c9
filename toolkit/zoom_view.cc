/*
 * Shows a picture fitted to the view, then scaled by _scale and shifted by _panX and _panY, which
 * are measured from the view's centre. Wheel and pinch input goes through zoomAt and drags through
 * panBy; both limit the pan with _bound and queue a redraw. Drawing and pictureRect derive the
 * same rectangle from that state, so a change to one must be made in the other.
 */
#include "toolkit/zoom_view.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

namespace toolkit {

ZoomView::ZoomView() {
  add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
             Gdk::POINTER_MOTION_MASK | Gdk::TOUCH_MASK);
  set_hexpand(true);
  set_vexpand(true);
  _drag = Gtk::GestureDrag::create(*this);
  _drag->set_touch_only(false);
  _drag->signal_drag_begin().connect([this](double, double) {
    _dragX = 0;
    _dragY = 0;
    // Only a zoomed picture keeps the drag; at scale 1 it goes to whatever pages.
    if (zoomed()) _drag->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
  });
  _drag->signal_drag_update().connect([this](double dx, double dy) {
    if (!zoomed()) return;
    // GTK reports the offset from the start of the drag, so only the difference is panned: offsets
    // of 10 and then 15 move the picture by 10 and then 5.
    panBy(dx - _dragX, dy - _dragY);
    _dragX = dx;
    _dragY = dy;
  });
  _pinch = Gtk::GestureZoom::create(*this);
  _pinch->signal_begin().connect([this](GdkEventSequence*) { _pinchFrom = _scale; });
  _pinch->signal_scale_changed().connect([this](double factor) {
    double x = get_allocated_width() / 2.0, y = get_allocated_height() / 2.0;
    _pinch->get_bounding_box_center(x, y);
    // The factor is relative to the start of the pinch, hence _pinchFrom and not the current
    // scale: a pinch begun at 2 with factor 1.5 gives 3.
    zoomAt(_pinchFrom * factor, x, y);
  });
}

void ZoomView::setPicture(Glib::RefPtr<Gdk::Pixbuf> picture) {
  _picture = std::move(picture);
  reset();
  queue_draw();
}

std::pair<double, double> ZoomView::_fitted() const {
  if (!_picture) return {0, 0};
  const double w = get_allocated_width(), h = get_allocated_height();
  // The smaller ratio keeps the whole picture visible: 1600x900 in an 800x600 view gives min(0.5,
  // 0.67), so 800x450.
  const double fit = std::min(w / _picture->get_width(), h / _picture->get_height());
  return {_picture->get_width() * fit, _picture->get_height() * fit};
}

void ZoomView::_bound() {
  const auto [fw, fh] = _fitted();
  const double w = get_allocated_width(), h = get_allocated_height();
  // Half of what overhangs the view may be panned either way: 800 wide at scale 2 in an 800 view
  // allows 400, and at scale 1 nothing.
  const double maxX = std::max(0.0, (fw * _scale - w) / 2);
  const double maxY = std::max(0.0, (fh * _scale - h) / 2);
  _panX = std::clamp(_panX, -maxX, maxX);
  _panY = std::clamp(_panY, -maxY, maxY);
}

void ZoomView::zoomAt(double scale, double x, double y) {
  const double before = _scale;
  _scale = std::clamp(scale, kMinScale, kMaxScale);
  // Keep the picture's point under (x, y) where it is.
  const double cx = get_allocated_width() / 2.0 + _panX, cy = get_allocated_height() / 2.0 + _panY;
  const double k = _scale / before;
  // With the centre at 400, x at 600 and the scale going from 1 to 2, the pan changes by 200 * (1
  // - 2) = -200. The point 200 right of the centre is then 400 right of a centre at 200, still at
  // 600.
  _panX += (x - cx) * (1 - k);
  _panY += (y - cy) * (1 - k);
  _bound();
  queue_draw();
  if (_scale != before) _zoomChanged.emit(_scale);
}

void ZoomView::panBy(double dx, double dy) {
  _panX += dx;
  _panY += dy;
  _bound();
  queue_draw();
}

void ZoomView::reset() {
  const bool changed = _scale != 1.0;
  _scale = 1.0;
  _panX = _panY = 0;
  queue_draw();
  if (changed) _zoomChanged.emit(_scale);
}

Gdk::Rectangle ZoomView::pictureRect() const {
  const auto [fw, fh] = _fitted();
  const double w = fw * _scale, h = fh * _scale;
  const double x = get_allocated_width() / 2.0 + _panX - w / 2, y = get_allocated_height() / 2.0 + _panY - h / 2;
  return Gdk::Rectangle(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)));
}

bool ZoomView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_picture) return false;
  const auto [fw, fh] = _fitted();
  const double w = fw * _scale, h = fh * _scale;
  const double x = get_allocated_width() / 2.0 + _panX - w / 2, y = get_allocated_height() / 2.0 + _panY - h / 2;
  cr->save();
  cr->translate(x, y);
  cr->scale(w / _picture->get_width(), h / _picture->get_height());
  Gdk::Cairo::set_source_pixbuf(cr, _picture, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

bool ZoomView::on_scroll_event(GdkEventScroll* event) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return false;
  double step = 0;
  if (event->direction == GDK_SCROLL_UP) step = 1;
  if (event->direction == GDK_SCROLL_DOWN) step = -1;
  if (event->direction == GDK_SCROLL_SMOOTH) step = -event->delta_y;
  if (step == 0) return true;
  // Steps are exponents, so one notch up and one down cancel out unless a limit was reached.
  zoomAt(_scale * std::pow(1.15, step), event->x, event->y);
  return true;
}

}  // namespace toolkit
