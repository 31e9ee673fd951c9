/*
 * Turns the drag helper's callbacks into a single decision: the start accepts or refuses the drag,
 * the moves add up in _moved, and the end weighs that sum and the release speed against the
 * window's width.
 */
#include "app/screens/storage/storage_edge_back.h"

#include <algorithm>

#include <gtkmm/container.h>

#include "toolkit/route.h"

namespace plimo::storage {

StorageEdgeBack::StorageEdgeBack(Gtk::Widget& page, std::function<bool()> enabled, std::function<void()> back)
    : _page(page),
      _enabled(std::move(enabled)),
      _back(std::move(back)),
      _drag(page, toolkit::DragPointers::TouchAndPen,
            {[this](double x, double) { return _start(x); }, [this](double dx, double) { _moved += dx; },
             [this](toolkit::VelocityTracker::Velocity velocity) { _end(velocity.x); }, [this] { _moved = 0; }}) {}

bool StorageEdgeBack::_start(double x) {
  _moved = 0;
  if (x > kEdge || !_enabled || !_enabled()) return false;
  toolkit::Route* route = toolkit::Route::of(_page);
  return route != nullptr && route->isCurrent();
}

void StorageEdgeBack::_end(double velocityX) {
  const double width = _windowWidth();
  // In a 400 px window, a drag of 201 px or a release at 401 px a second goes back; exactly 200 px
  // let go slowly does not.
  const bool back = _moved > width / 2 || velocityX > width;
  _moved = 0;
  if (back && _back) _back();
}

double StorageEdgeBack::_windowWidth() const {
  Gtk::Widget* top = _page.get_toplevel();
  const int width = top != nullptr && top->get_is_toplevel() ? top->get_allocated_width() : _page.get_allocated_width();
  return std::max(1, width);
}

}  // namespace plimo::storage
