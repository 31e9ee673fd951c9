#pragma once

// The frame a navigator puts around each route's page: a window of its own, so that the pages stack
// for drawing and for input in the navigator's order. It paints what lies over or around the page: a
// page's shadow on its left edge and the veil a page above casts on it, a popup's barrier.

#include <gtkmm/bin.h>

namespace toolkit {

class Route;

class RouteFrame : public Gtk::Bin {
 public:
  // Room left of a page for its shadow; the frame takes no input there.
  static constexpr int kShadowRoom = 32;

  explicit RouteFrame(Route& route);

  Route& route() { return _route; }

  // Set by the navigator before it allocates the frame: where the page lies inside the frame, the
  // veil over it (0..1 black), whether it casts a shadow, and the barrier behind a popup (0..1 black).
  void place(const Gdk::Rectangle& pageRect, double veil, bool shadow, double barrier);
  const Gdk::Rectangle& pageRect() const { return _pageRect; }

 protected:
  void on_realize() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  void _shapeInput();

  Route& _route;
  Gdk::Rectangle _pageRect;
  double _veil = 0;
  bool _shadow = false;
  double _barrier = 0;
};

}  // namespace toolkit
