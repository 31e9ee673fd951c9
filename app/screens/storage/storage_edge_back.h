#pragma once

// The storage pages' edge swipe: a finger or pen drag (never the mouse) that starts within 24 px of
// the page's left edge, while `enabled` says so and the page's route is the current one, runs `back`
// when it ends more than half the window's width to the right, or faster than one window width a
// second. It stands in for the page's own drag back while the page holds a step of its own (files
// picked, the browser open beside the overview), which the page drag leaves alone.

#include <functional>

#include <gtkmm/widget.h>

#include "toolkit/gesture_drag.h"

namespace plimo::storage {

class StorageEdgeBack {
 public:
  static constexpr double kEdge = 24;

  StorageEdgeBack(Gtk::Widget& page, std::function<bool()> enabled, std::function<void()> back);

 private:
  bool _start(double x);
  void _end(double velocityX);
  double _windowWidth() const;

  Gtk::Widget& _page;
  std::function<bool()> _enabled;
  std::function<void()> _back;
  // The drag's movement to the right since it started.
  double _moved = 0;
  toolkit::DragHelper _drag;
};

}  // namespace plimo::storage
