#pragma once

// A view's looping animation on the shared beat (paced_loop.h), for drawing areas that are not built
// as a PacedLoopBuilder: it owns a loop of `period` (with its still ranges) and calls `moved` on each
// step of it while `widget` is shown, the platform allows animations and the view's place in its list
// lets it move (toolkit::animationsAllowed). Otherwise nothing is listened to and the beat can sleep.
// The beat is the one that runs on `clock` (the app state's clock); without one the loop never moves
// and phase() stays 0. Main thread only; it must not outlive `widget`, and the beat must outlive it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/controls/paced_loop.h"

namespace plimo {

class ShownLoop {
 public:
  ShownLoop(Gtk::Widget& widget, const async::Clock& clock, Micros period, std::vector<StillRange> still,
            std::function<void()> moved);
  ~ShownLoop();
  ShownLoop(const ShownLoop&) = delete;
  ShownLoop& operator=(const ShownLoop&) = delete;

  // Whether the view has something that moves now; listening needs this as well as being shown.
  void setWanted(bool wanted);
  // The loop's phase (0 <= f < 1); 0 while motion is off or there is no beat.
  double phase() const;
  bool listening() const { return _listening.has_value(); }

 private:
  void _sync(bool shown);

  Gtk::Widget& _widget;
  std::function<void()> _moved;
  std::unique_ptr<PacedLoop> _loop;
  bool _wanted = true;
  std::optional<PacedLoop::ListenerId> _listening;
  sigc::connection _map;
  sigc::connection _unmap;
  sigc::connection _allowance;
  sigc::connection _platform;
};

}  // namespace plimo
