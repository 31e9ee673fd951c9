#include "toolkit/navigator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glibmm/main.h>
#include <gtkmm/bin.h>
#include <gtkmm/window.h>

#include "toolkit/overlay_host.h"
#include "toolkit/own_window.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"
#include "toolkit/route_frame.h"
#include "toolkit/tick_source.h"

namespace toolkit {
namespace {

// How far the page below moves left while a page covers it, and how dark its veil gets.
constexpr double kParallax = 0.3;
constexpr double kVeil = 0.35;

}  // namespace

Navigator::Navigator(plimo::async::Clock& clock) : Glib::ObjectBase("PlimoNavigator"), _clock(clock) {
  set_has_window(true);
  set_hexpand(true);
  set_vexpand(true);
  set_name("navigator");
}

Navigator::~Navigator() {
  removeTickCallback(*this, _tick);
  // Routes unparent their frames as they go; newest first, as they were stacked.
  while (!_entries.empty()) {
    Entry entry = std::move(_entries.back());
    _entries.pop_back();
    entry.route->_frame->unparent();
    entry.route->_navigator = nullptr;
  }
}

Navigator* Navigator::of(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
    if (auto* navigator = dynamic_cast<Navigator*>(at)) return navigator;
  }
  return nullptr;
}

Navigator* Navigator::near(Gtk::Widget& widget) {
  if (Navigator* navigator = of(widget)) return navigator;
  OverlayHost* host = OverlayHost::of(widget);
  if (host == nullptr) return nullptr;
  // Down the host's content (not its overlays) to the first navigator.
  for (Gtk::Widget* at = host->get_child(); at != nullptr;) {
    if (auto* navigator = dynamic_cast<Navigator*>(at)) return navigator;
    auto* bin = dynamic_cast<Gtk::Bin*>(at);
    at = bin != nullptr ? bin->get_child() : nullptr;
  }
  return nullptr;
}

Route* Navigator::top() const {
  for (auto at = _entries.rbegin(); at != _entries.rend(); ++at) {
    if (!at->leaving) return at->route.get();
  }
  return nullptr;
}

size_t Navigator::depth() const {
  return std::count_if(_entries.begin(), _entries.end(), [](const Entry& e) { return !e.leaving; });
}

void Navigator::_attach(Route& route) {
  route._navigator = this;
  route._motion = std::make_unique<RouteMotion>(_clock, route._transition);
  route._motion->setReverseDuration(route._exit);
  route._motion->signalStatus().connect(sigc::bind<0>(sigc::mem_fun(*this, &Navigator::_motionChanged), &route));
  RouteFrame& frame = *route._frame;
  frame.set_parent(*this);
  frame.show_all();
  if (auto* page = dynamic_cast<PageRoute*>(&route)) page->_attachGesture(frame);
}

Route& Navigator::push(std::unique_ptr<Route> route, bool animated) {
  if (Route* below = top()) {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    below->_keepFocus(focus != nullptr && Route::of(*focus) == below ? GTK_WIDGET(focus->gobj()) : nullptr);
  }
  Route& pushed = *route;
  _entries.push_back(Entry{std::move(route), false});
  _attach(pushed);
  if (animated) {
    pushed.motion().forward();
  } else {
    pushed.motion().setValue(1.0);
  }
  _restack();
  _layout();
  _focusTop();
  _changed.emit();
  return pushed;
}

Route& Navigator::replaceAll(std::unique_ptr<Route> route) {
  while (!_entries.empty()) {
    Entry entry = std::move(_entries.back());
    _entries.pop_back();
    entry.route->_frame->unparent();
    entry.route->_navigator = nullptr;
  }
  return push(std::move(route), false);
}

Route& Navigator::replaceFirst(std::unique_ptr<Route> route) {
  auto first = std::find_if(_entries.begin(), _entries.end(), [](const Entry& e) { return !e.leaving; });
  if (first == _entries.end()) return push(std::move(route), false);
  const bool wasTop = first->route.get() == top();
  std::unique_ptr<Route> old = std::exchange(first->route, std::move(route));
  Route& placed = *first->route;
  old->_frame->unparent();
  old->_navigator = nullptr;
  _attach(placed);
  placed.motion().setValue(1.0);
  // The new frame's window came in on top: back under the routes above it.
  _restack();
  _layout();
  if (wasTop) _focusTop();
  _changed.emit();
  return placed;
}

bool Navigator::maybePop(const std::any& result) {
  Route* route = top();
  if (route == nullptr) return false;
  if (route->_takeBack()) return true;
  if (depth() <= 1) return false;
  pop(result);
  return true;
}

void Navigator::pop(const std::any& result) {
  if (depth() <= 1) return;
  auto at = std::find_if(_entries.rbegin(), _entries.rend(), [](const Entry& e) { return !e.leaving; });
  at->leaving = true;
  Route& route = *at->route;
  route._notifyPopped(result);
  route.motion().reverse();
  _layout();
  _restack();
  _focusTop();
  _changed.emit();
}

void Navigator::remove(Route& route, const std::any& result) {
  if (!route.isActive() || depth() <= 1) return;
  if (&route == top()) {
    pop(result);
    return;
  }
  auto at = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.route.get() == &route; });
  at->leaving = true;
  route._notifyPopped(result);
  // Covered, it has nothing to show on its way out: it is dropped after this call returns.
  route.motion().setValue(0.0);
  _layout();
  _changed.emit();
}

void Navigator::_motionChanged(Route* route, MotionStatus status) {
  if (status == MotionStatus::forward || status == MotionStatus::reverse) _keepTicking();
  if (status == MotionStatus::dismissed) {
    auto at = std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.route.get() == route; });
    // Dropped after this signal returns: the route owns the motion that is emitting.
    if (at != _entries.end() && at->leaving && !_dropQueued) {
      _dropQueued = true;
      Glib::signal_idle().connect_once(sigc::mem_fun(*this, &Navigator::_dropLeft));
    }
  }
  _layout();
}

void Navigator::_dropLeft() {
  _dropQueued = false;
  for (auto at = _entries.begin(); at != _entries.end();) {
    if (at->leaving && at->route->motion().status() == MotionStatus::dismissed) {
      std::unique_ptr<Route> route = std::move(at->route);
      at = _entries.erase(at);
      route->_frame->unparent();
      route->_navigator = nullptr;
    } else {
      ++at;
    }
  }
  _layout();
}

void Navigator::didStartUserGesture() { ++_gestures; }

void Navigator::didStopUserGesture() {
  if (_gestures > 0) --_gestures;
  _layout();
}

double Navigator::_curved(Route& route) const {
  RouteMotion& m = route.motion();
  const double t = m.value();
  if (userGestureInProgress()) return t;
  return m.status() == MotionStatus::reverse ? easeInCubicFlipped(t) : easeOutCubic(t);
}

void Navigator::_keepTicking() {
  if (_tick != 0) return;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _layout();
    const bool moving = std::any_of(_entries.begin(), _entries.end(),
                                    [](const Entry& e) { return e.route->motion().animating(); });
    if (!moving) _tick = 0;
    return moving;
  });
}

void Navigator::_focusTop() {
  Route* route = top();
  if (route == nullptr || get_toplevel() == nullptr || !get_toplevel()->get_is_toplevel()) return;
  // Back on a route: the focus returns to where it was when a route came over it.
  if (GtkWidget* kept = route->_keptFocus(); kept != nullptr && gtk_widget_is_ancestor(kept, GTK_WIDGET(route->_frame->gobj()))) {
    route->_keepFocus(nullptr);
    gtk_widget_grab_focus(kept);
    return;
  }
  route->_frame->grab_focus();
}

void Navigator::_restack() {
  // Each raise puts that frame's window over the ones raised before it: the routes on their way out
  // first, so they take no input while they go, then the others bottom to top.
  for (const bool leaving : {true, false}) {
    for (auto& entry : _entries) {
      if (entry.leaving != leaving) continue;
      if (auto window = entry.route->_frame->get_window()) window->raise();
    }
  }
}

void Navigator::_layout() {
  if (get_realized()) {
    Gtk::Allocation own = get_allocation();
    on_size_allocate(own);
  }
  queue_draw();
}

void Navigator::on_size_allocate(Gtk::Allocation& allocation) {
  allocateOwnWindow(*this, allocation);
  const int width = allocation.get_width();
  const int height = allocation.get_height();
  // From the top down: once a page lies fully in place, nothing below it can be seen.
  bool covered = false;
  bool uncovered = false;
  for (size_t i = _entries.size(); i-- > 0;) {
    Route& route = *_entries[i].route;
    RouteFrame& frame = *route._frame;
    if (!covered && !frame.get_child_visible()) uncovered = true;
    frame.set_child_visible(!covered);
    if (covered) continue;
    // GTK wants every widget measured before it is allocated.
    int frameMin = 0, frameNat = 0;
    frame.get_preferred_width(frameMin, frameNat);
    frame.get_preferred_height_for_width(width, frameMin, frameNat);
    if (route.isPopup()) {
      int minW = 0, natW = 0, minH = 0, natH = 0;
      route.page().get_preferred_width(minW, natW);
      route.page().get_preferred_height_for_width(std::min(natW, width), minH, natH);
      const int w = std::min(natW, width);
      const int h = std::min(natH, height);
      const double shown = _curved(route);
      route.page().set_opacity(std::clamp(shown, 0.0, 1.0));
      frame.place(Gdk::Rectangle((width - w) / 2, (height - h) / 2, w, h), 0, false,
                  shown * static_cast<PopupRoute&>(route).barrierOpacity());
      Gtk::Allocation whole(0, 0, width, height);
      frame.size_allocate(whole);
      continue;
    }
    // The page above drives this page's parallax and veil only when it is a page too.
    double above = 0;
    if (i + 1 < _entries.size() && !_entries[i + 1].route->isPopup()) above = _curved(*_entries[i + 1].route);
    const double shown = _curved(route);
    const int x = int(std::lround((1.0 - shown) * width - kParallax * width * above));
    frame.place(Gdk::Rectangle(RouteFrame::kShadowRoom, 0, width, height), kVeil * above, i > 0, 0);
    Gtk::Allocation placed(x - RouteFrame::kShadowRoom, 0, width + RouteFrame::kShadowRoom, height);
    frame.size_allocate(placed);
    if (x == 0 && !route.motion().animating() && !_entries[i].leaving) covered = true;
  }
  // A frame shown again is mapped, and GDK raises a window it shows: from the top down here, that
  // leaves the lowest page's window over the routes above it, taking their input (drawing keeps the
  // stack's order). Put the windows back in the stack's order.
  if (uncovered) _restack();
}

void Navigator::on_realize() { realizeOwnWindow(*this, 0); }

void Navigator::on_map() {
  Gtk::Container::on_map();
  // Frames realized in stack order: raise them bottom to top so their windows stack that way.
  _restack();
}

bool Navigator::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  for (auto& entry : _entries) {
    RouteFrame& frame = *entry.route->_frame;
    if (frame.get_child_visible()) propagate_draw(frame, cr);
  }
  return false;
}

void Navigator::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A copy: the callback may take a frame out.
  std::vector<GtkWidget*> frames;
  for (auto& entry : _entries) frames.push_back(GTK_WIDGET(entry.route->_frame->gobj()));
  for (GtkWidget* frame : frames) callback(frame, data);
}

void Navigator::on_add(Gtk::Widget*) { g_warning("Navigator: push a route instead of adding a widget"); }

void Navigator::on_remove(Gtk::Widget* widget) {
  // GTK asks when the navigator is destroyed; the routes own their frames and drop them themselves.
  widget->unparent();
}

GType Navigator::child_type_vfunc() const { return G_TYPE_NONE; }

Gtk::SizeRequestMode Navigator::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void Navigator::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (Route* route = top()) {
    int min = 0;
    route->page().get_preferred_width(min, natural);
  }
}

void Navigator::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (Route* route = top()) {
    int min = 0;
    route->page().get_preferred_height(min, natural);
  }
}

void Navigator::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void Navigator::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

}  // namespace toolkit
