#pragma once

// The navigator: a stack of routes shown one over the other, the top one current. Pushing a route
// runs its entrance; popping runs its exit and then drops it. Back (maybePop) is offered to the top
// route first: its local history entries and pop entries may use it up; the first route is never
// popped by Back.

#include <gtkmm/container.h>
#include <sigc++/sigc++.h>

#include <any>
#include <memory>
#include <vector>

#include "app/async/clock.h"
#include "toolkit/route.h"

namespace toolkit {

class Navigator : public Gtk::Container {
 public:
  // `clock` times the transitions and must outlive the navigator.
  explicit Navigator(plimo::async::Clock& clock);
  ~Navigator() override;

  // The navigator that holds `widget`, or null.
  static Navigator* of(Gtk::Widget& widget);
  // The navigator that holds `widget`, else the first one inside the overlay host that holds it (a
  // widget on an overlay, or the host itself), or null.
  static Navigator* near(Gtk::Widget& widget);

  plimo::async::Clock& clock() { return _clock; }

  // Pushes `route` on top; it becomes current. With `animated` false it shows at once.
  Route& push(std::unique_ptr<Route> route, bool animated = true);
  // Drops every route at once and shows `route` alone, without a transition.
  Route& replaceAll(std::unique_ptr<Route> route);
  // Puts `route` in place of the first route at once, without a transition; the routes above it
  // stay as they are. With no route on the stack it is pushed.
  Route& replaceFirst(std::unique_ptr<Route> route);
  // Back: true when the Back was used (a route popped, a local history entry popped, or a pop entry
  // refused); false when there is nothing to pop (only the first route left).
  bool maybePop(const std::any& result = {});
  // Pops the current route regardless of its entries, unless it is the only one.
  void pop(const std::any& result = {});
  // Takes `route` out of the stack regardless of its entries: the current one pops as by pop(); one
  // with routes over it goes at once, without a transition, and those routes stay. Nothing happens
  // when the route is not on the stack, is on its way out, or is the only one.
  void remove(Route& route, const std::any& result = {});

  // The current route, or null.
  Route* top() const;
  // Routes on the stack, not counting those on their way out.
  size_t depth() const;
  bool canPop() const { return depth() > 1; }

  bool userGestureInProgress() const { return _gestures > 0; }
  void didStartUserGesture();
  void didStopUserGesture();

  // The stack changed: a push, a pop, a replacement.
  sigc::signal<void()>& signalChanged() { return _changed; }

 protected:
  void on_realize() override;
  void on_map() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void forall_vfunc(gboolean include_internals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  friend class Route;
  friend class PageRoute;
  struct Entry {
    std::unique_ptr<Route> route;
    bool leaving = false;
  };
  void _attach(Route& route);
  void _motionChanged(Route* route, MotionStatus status);
  void _dropLeft();
  void _layout();
  void _keepTicking();
  double _curved(Route& route) const;
  void _focusTop();
  void _restack();

  plimo::async::Clock& _clock;
  std::vector<Entry> _entries;
  int _gestures = 0;
  guint _tick = 0;
  bool _dropQueued = false;
  sigc::signal<void()> _changed;
};

}  // namespace toolkit
