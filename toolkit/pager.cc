/*
 * Scrolls a row of full-width pages by one animated number, the position counted in page widths.
 * animateTo, jumpTo and the drag handlers only change that number; _place turns it into a scroll
 * offset and the current page. Allocation supplies the width that scales both, so a resize lays
 * the pages again and then scrolls to the same position.
 */
#include "toolkit/pager.h"

#include <algorithm>
#include <cmath>

#include "toolkit/curves.h"
#include "toolkit/implicit_animation.h"

namespace toolkit {

namespace {

TickSource& ticksOf(TickSource* given, std::unique_ptr<FrameClockTicks>& own, Gtk::Widget& widget) {
  if (given != nullptr) return *given;
  own = std::make_unique<FrameClockTicks>(widget);
  return *own;
}

}  // namespace

// _ownTicks is declared before _position, so it exists when ticksOf fills it here and is destroyed
// after the animation.
Pager::Pager(TickSource* ticks)
    : _position(std::make_unique<ImplicitAnimation>(ticksOf(ticks, _ownTicks, *this), std::chrono::milliseconds(260),
                                                    Curve::easeOutCubic(), 0.0, [this](double value) { _place(value); })) {
  _position->guard(*this);
  set_hexpand(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK | Gdk::TOUCH_MASK);
  _drag = Gtk::GestureDrag::create(*this);
  _drag->set_touch_only(false);
  _drag->set_button(0);  // any button, any pointer kind
  // Seen before the pages, but only claimed once the pointer has moved: a tap still reaches the page.
  _drag->set_propagation_phase(Gtk::PHASE_BUBBLE);
  _drag->signal_drag_begin().connect([this](double, double) {
    _dragging = false;
    // A drag can catch a turn halfway, so it may start at 1.4 rather than at a whole page.
    _dragFrom = _position->value();
  });
  _drag->signal_drag_update().connect([this](double dx, double dy) {
    if (!_dragPaging || _width <= 0 || count() < 2) return;
    if (!_dragging) {
      // Until the movement is 8 pixels and mainly horizontal, the sequence stays unclaimed and
      // other widgets can still take it.
      if (std::abs(dx) < 8 || std::abs(dx) < std::abs(dy)) return;
      _dragging = true;
      _drag->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    }
    // With a width of 400, dragging from page 1 by -100 gives 1 + 0.25 = 1.25.
    const double at = std::clamp(_dragFrom - dx / _width, 0.0, double(count() - 1));
    _position->jumpTo(at);
  });
  _drag->signal_drag_end().connect([this](double dx, double) {
    if (!_dragging) return;
    _dragging = false;
    // The target counts from where the drag began, so one drag turns at most one page: at width
    // 400, -100 passes the 80 pixel share and turns, -60 settles back.
    int target = static_cast<int>(std::lround(_dragFrom));
    if (dx < -_width * kTurnShare) target += 1;
    if (dx > _width * kTurnShare) target -= 1;
    animateTo(std::clamp(target, 0, count() - 1), std::chrono::milliseconds(260));
  });
}

Pager::~Pager() = default;

double Pager::position() const { return _position->value(); }

void Pager::addPage(Gtk::Widget& page) {
  _pages.push_back(&page);
  put(page, 0, 0);
  page.show();
  _lay();
  _place(_position->value());
}

void Pager::animateTo(int page, std::chrono::milliseconds duration) {
  if (page < 0 || page >= count()) return;
  _position->setDuration(duration);
  _position->animateTo(page);
}

void Pager::jumpTo(int page) {
  if (page < 0 || page >= count()) return;
  _position->jumpTo(page);
}

void Pager::on_size_allocate(Gtk::Allocation& allocation) {
  const bool resized = allocation.get_width() != _width || allocation.get_height() != _height;
  _width = allocation.get_width();
  _height = allocation.get_height();
  if (resized) _lay();
  // The surface must span the whole row before _place scrolls, because an adjustment clamps its
  // value: three pages of 400 need 1200 to reach offset 800.
  set_size(std::max(1, _width * std::max(1, count())), std::max(1, _height));
  Gtk::Layout::on_size_allocate(allocation);
  _place(_position->value());
}

void Pager::_lay() {
  for (size_t i = 0; i < _pages.size(); ++i) {
    if (_width > 0) _pages[i]->set_size_request(_width, _height);
    move(*_pages[i], static_cast<int>(i) * _width, 0);
  }
}

// The pages stay where they were laid, side by side; a move only scrolls the surface under them. Moving
// the pages themselves would lay out the whole window again at every frame of a turn.
void Pager::_place(double position) {
  get_hadjustment()->set_value(std::max(0.0, position * _width));
  const int now = static_cast<int>(std::lround(position));
  // The page changes as the position crosses the halfway point, not when the move ends. _page is
  // set first, so handlers already read the new one.
  if (now != _page && now >= 0 && now < count()) {
    _page = now;
    _pageChanged.emit(now);
  }
}

}  // namespace toolkit
