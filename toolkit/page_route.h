#pragma once

// The page route: the page slides in from the right over the one below, which moves 30 % of its width
// to the left under a darkening veil; the page casts a shadow on its left edge. With swipe-back on, a
// horizontal drag of a finger or pen takes the page back, following the finger and then finishing
// the way the release decides.

#include <gtkmm/gesturedrag.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "toolkit/route.h"

namespace toolkit {

class PageRoute : public Route {
 public:
  static constexpr std::chrono::milliseconds kTransition{300};
  // Time of a drag's remaining travel for a whole page width.
  static constexpr double kSettleMsPerWidth = 320;

  explicit PageRoute(std::unique_ptr<Gtk::Widget> page, bool swipeBack = true);
  ~PageRoute() override;

  bool swipeBack() const { return _swipeBack; }

  // Whether a drag may take the page back now: not the first route, no local history, no pop entry
  // refusing, fully in, nothing on top, and no other gesture under way.
  bool canSwipe() const;
  // Starts a drag when canSwipe, telling the navigator a user gesture began.
  bool dragStart();
  // `delta`: horizontal movement as a fraction of the page width, positive to the right.
  void dragUpdate(double delta);
  // `velocity`: page widths per second, positive to the right; 0 for a cancelled drag.
  void dragEnd(double velocity);
  // The time the page takes to travel `fraction` of its width when a drag ends.
  static std::chrono::milliseconds settleTime(double fraction);

 private:
  friend class Navigator;
  void _attachGesture(Gtk::Widget& frame);
  void _gestureBegin(double x, double y);
  void _gestureUpdate(double x, double y);
  void _gestureEnd(double x, double y);
  void _gestureCancel(GdkEventSequence* sequence);

  bool _swipeBack;
  bool _dragging = false;
  double _lastOffset = 0;
  // Recent (time in ms, offset) samples of the drag, for the release velocity.
  std::deque<std::pair<uint32_t, double>> _samples;
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  Gtk::Widget* _frame = nullptr;
  sigc::connection _settleWatch;
};

}  // namespace toolkit
