#include "toolkit/route_frame.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/own_window.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"

namespace toolkit {
namespace {

// The page's shadow: black at alpha 0x59, 6 to the left, blurred over 24.
constexpr double kShadowAlpha = 0x59 / 255.0;
constexpr int kShadowOffset = 6;
constexpr int kShadowBlur = 24;

}  // namespace

RouteFrame::RouteFrame(Route& route) : _route(route) {
  set_has_window(true);
  set_can_focus(true);
  set_redraw_on_allocate(false);
}

void RouteFrame::place(const Gdk::Rectangle& pageRect, double veil, bool shadow, double barrier) {
  const bool moved = pageRect.get_x() != _pageRect.get_x() || pageRect.get_y() != _pageRect.get_y() ||
                     pageRect.get_width() != _pageRect.get_width() ||
                     pageRect.get_height() != _pageRect.get_height();
  const bool repaint = moved || veil != _veil || shadow != _shadow || barrier != _barrier;
  _pageRect = pageRect;
  _veil = veil;
  _shadow = shadow;
  _barrier = barrier;
  if (moved) _shapeInput();
  if (repaint) queue_draw();
}

void RouteFrame::on_realize() {
  realizeOwnWindow(*this, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK |
                              GDK_KEY_PRESS_MASK | GDK_SMOOTH_SCROLL_MASK);
  _shapeInput();
}

void RouteFrame::on_size_allocate(Gtk::Allocation& allocation) {
  allocateOwnWindow(*this, allocation);
  if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    Gtk::Allocation inner(_pageRect.get_x(), _pageRect.get_y(), _pageRect.get_width(), _pageRect.get_height());
    child->size_allocate(inner);
  }
}

void RouteFrame::_shapeInput() {
  if (!get_realized() || _route.isPopup()) return;
  // The shadow's room is not the page: presses there reach whatever lies below.
  const cairo_rectangle_int_t page{_pageRect.get_x(), _pageRect.get_y(), _pageRect.get_width(),
                                   _pageRect.get_height()};
  cairo_region_t* region = cairo_region_create_rectangle(&page);
  gdk_window_input_shape_combine_region(get_window()->gobj(), region, 0, 0);
  cairo_region_destroy(region);
}

bool RouteFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_barrier > 0) {
    cr->set_source_rgba(0, 0, 0, std::clamp(_barrier, 0.0, 1.0));
    cr->paint();
  }
  if (_shadow) {
    // A soft band fading out to the left of the page's edge.
    const double edge = _pageRect.get_x();
    auto band = Cairo::LinearGradient::create(edge - kShadowOffset - kShadowBlur, 0, edge, 0);
    band->add_color_stop_rgba(0, 0, 0, 0, 0);
    band->add_color_stop_rgba(1, 0, 0, 0, kShadowAlpha);
    cr->set_source(band);
    cr->rectangle(edge - kShadowOffset - kShadowBlur, _pageRect.get_y(), kShadowOffset + kShadowBlur,
                  _pageRect.get_height());
    cr->fill();
  }
  Gtk::Bin::on_draw(cr);
  if (_veil > 0) {
    cr->set_source_rgba(0, 0, 0, std::clamp(_veil, 0.0, 1.0));
    cr->rectangle(_pageRect.get_x(), _pageRect.get_y(), _pageRect.get_width(), _pageRect.get_height());
    cr->fill();
  }
  return false;
}

bool RouteFrame::on_button_press_event(GdkEventButton* event) {
  if (!_route.isPopup()) return Gtk::Bin::on_button_press_event(event);
  // Other buttons go on to the navigator's ancestors (the application's mouse Back), never to the
  // pages below.
  if (event->button != 1) return false;
  // The barrier: every press outside the content stops here. A press that a child with its own
  // window passed on is in that window's coordinates: bring it into this frame's window first.
  double x = event->x;
  double y = event->y;
  GdkWindow* mine = get_window() ? get_window()->gobj() : nullptr;
  for (GdkWindow* w = event->window; w != nullptr && w != mine; w = gdk_window_get_parent(w)) {
    gdk_window_coords_to_parent(w, x, y, &x, &y);
  }
  const bool outside = x < _pageRect.get_x() || y < _pageRect.get_y() || x >= _pageRect.get_x() + _pageRect.get_width() ||
                       y >= _pageRect.get_y() + _pageRect.get_height();
  auto& popup = static_cast<PopupRoute&>(_route);
  if (outside && event->type == GDK_BUTTON_PRESS && event->button == 1 && popup.barrierDismissible() &&
      popup.isCurrent()) {
    if (Navigator* navigator = popup.navigator()) navigator->maybePop();
  }
  return true;
}

bool RouteFrame::on_focus(Gtk::DirectionType direction) { return focusChildrenOnly(*this, direction); }

bool RouteFrame::on_key_press_event(GdkEventKey* event) {
  // Keys reach a frame only after the focused widget inside it passed them on.
  if (_route.isPopup() && event->keyval == GDK_KEY_Escape) {
    auto& popup = static_cast<PopupRoute&>(_route);
    if (popup.barrierDismissible() && popup.isCurrent()) {
      if (Navigator* navigator = popup.navigator()) navigator->maybePop();
    }
    return true;
  }
  return Gtk::Bin::on_key_press_event(event);
}

}  // namespace toolkit
