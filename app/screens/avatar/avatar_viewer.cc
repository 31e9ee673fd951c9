#include "app/screens/avatar/avatar_viewer.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>

#include "toolkit/control_key.h"
#include "toolkit/curves.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

constexpr double kSlop = 8;          // a press that moved further is a drag, not a tap
constexpr double kWheelStep = 1.25;  // one notch of the wheel or one key press
constexpr int64_t kMouse = 1;        // the one pointer a mouse has

// The spring the picture comes back on: mass 1, stiffness 400, damping 34 (under-damped), from 0
// to 1 with no start velocity.
double springAt(double seconds) {
  const double decay = 34.0 / 2;
  const double omega = std::sqrt(400.0 - decay * decay);
  return 1 - std::exp(-decay * seconds) * (std::cos(omega * seconds) + decay / omega * std::sin(omega * seconds));
}
constexpr double kSpringSeconds = 0.6;  // by then it is within 1e-4 of rest

}  // namespace

double avatarViewerSide(double width, double height) { return std::min(360.0, std::min(width, height) - 48); }

AvatarViewer::AvatarViewer(AvatarSources sources, int64_t id, std::string name, std::string avatar,
                           std::function<void()> onClose, Options options)
    : _avatar(sources, Avatar::Inputs{id, std::move(name), std::move(avatar), 200, false, true}),
      _onClose(std::move(onClose)),
      _ownTicks(options.ticks ? nullptr : std::make_unique<toolkit::FrameClockTicks>(*this)),
      _ticks(options.ticks ? options.ticks : _ownTicks.get()) {
  toolkit::setControlKey(*this, "avatar-viewer");
  get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  get_accessible()->set_name(_avatar.inputs().name);
  get_accessible()->set_description("100%");  // the zoom, for those who cannot see it
  set_visible_window(false);
  set_above_child(true);  // the picture's own window would otherwise take the presses
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK | Gdk::KEY_PRESS_MASK |
             Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::TOUCH_MASK);
  // The picture is drawn by the viewer, zoomed and panned, so it has no window of its own.
  gtk_widget_set_has_window(GTK_WIDGET(_avatar.gobj()), FALSE);
  _avatar.set_halign(Gtk::ALIGN_CENTER);
  _avatar.set_valign(Gtk::ALIGN_CENTER);
  add(_avatar);

  if (options.swipeToClose) {
    _dismiss = std::make_unique<MediaDismissGesture>();
    _dismiss->canStart = [this] { return !_closing && _scale < 1.01; };
    _dismiss->onUpdate = [this](DragOffset delta) { _drag(delta); };
    _dismiss->onEnd = [this](double velocity) { _end(velocity, false); };
    _dismiss->onCancel = [this] { _end(0, true); };
    // No other recogniser wants a vertical drag of the unzoomed picture: a claim wins at once.
    _dismiss->resolve = [this](int64_t pointer, bool claim) {
      if (claim) _dismiss->acceptGesture(pointer);
    };
  }

  // A pinch on a touch screen zooms about the fingers' middle.
  _pinch = Gtk::GestureZoom::create(*this);
  _pinch->set_propagation_phase(Gtk::PHASE_BUBBLE);
  _pinch->signal_begin().connect([this](GdkEventSequence*) {
    _scaleAtPinch = _scale;
    _moved = true;  // the fingers' release is no tap
    if (_dismiss) _dismiss->addAllowedPointer(kMouse + 1, {}, 0);  // a second finger: no swipe
  });
  _pinch->signal_scale_changed().connect([this](double change) {
    double x = 0;
    double y = 0;
    if (!_pinch->get_bounding_box_center(x, y)) {
      const DragOffset c = _centre();
      x = c.dx;
      y = c.dy;
    }
    zoomBy(_scaleAtPinch * change / _scale, {x, y});
  });

  signal_button_press_event().connect([this](GdkEventButton* event) {
    if (event->button == 8) {  // the mouse's Back button
      _close();
      return true;
    }
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return false;
    _pressed = true;
    _moved = false;
    _pressAt = {event->x, event->y};
    _panAtPress = _pan;
    if (_dismiss) _dismiss->addAllowedPointer(kMouse, _pressAt, event->time);
    return true;
  });
  signal_motion_notify_event().connect([this](GdkEventMotion* event) {
    if (!_pressed) return false;
    const DragOffset delta{event->x - _pressAt.dx, event->y - _pressAt.dy};
    if (std::hypot(delta.dx, delta.dy) > kSlop) _moved = true;
    if (_scale > 1) _setPan({_panAtPress.dx + delta.dx, _panAtPress.dy + delta.dy});
    if (_dismiss) _dismiss->move(kMouse, {event->x, event->y}, event->time);
    return true;
  });
  // The whole view is one tap target: a release that did not drag closes.
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != 1 || !_pressed) return false;
    _pressed = false;
    const bool swiped = _dismiss && _dismiss->accepted();
    if (_dismiss) _dismiss->up(kMouse, event->time);
    if (!_moved && !swiped) _close();
    return true;
  });
  // The viewer takes the focus when it opens, after the navigator has focused the route it came on.
  signal_map().connect([this] {
    grab_focus();
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AvatarViewer::_takeFocus));
  });
  show_all();
}

AvatarViewer::~AvatarViewer() { _stopMotion(); }

void AvatarViewer::_takeFocus() {
  if (get_mapped()) grab_focus();
}

void AvatarViewer::on_size_allocate(Gtk::Allocation& allocation) {
  const double side = std::max(1.0, avatarViewerSide(allocation.get_width(), allocation.get_height()));
  if (side != _avatar.inputs().size && allocation.get_width() > 1) {
    Avatar::Inputs in = _avatar.inputs();
    in.size = side;
    _avatar.setInputs(in);
  }
  Gtk::EventBox::on_size_allocate(allocation);
  _setPan(_pan);  // a smaller picture pans less far
}

bool AvatarViewer::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Escape:
      _close();
      return true;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoomBy(kWheelStep, _centre());
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoomBy(1 / kWheelStep, _centre());
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoomBy(1 / _scale, _centre());
      return true;
    default:
      return Gtk::EventBox::on_key_press_event(event);
  }
}

bool AvatarViewer::on_scroll_event(GdkEventScroll* event) {
  double steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = 1;
      break;
    case GDK_SCROLL_DOWN:
      steps = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      steps = -event->delta_y;
      break;
    default:
      return false;
  }
  if (steps != 0) zoomBy(std::pow(kWheelStep, steps), {event->x, event->y});
  return true;
}

DragOffset AvatarViewer::_centre() const {
  const Gtk::Allocation own = get_allocation();
  const Gtk::Allocation picture = _avatar.get_allocation();
  return {picture.get_x() - own.get_x() + picture.get_width() / 2.0,
          picture.get_y() - own.get_y() + picture.get_height() / 2.0};
}

void AvatarViewer::zoomBy(double factor, DragOffset focus) {
  if (!(factor > 0)) return;
  const double scale = std::clamp(_scale * factor, 1.0, kMaxScale);
  if (scale == _scale) return;
  // The point of the picture under `focus` stays under it.
  const DragOffset c = _centre();
  const DragOffset at{(focus.dx - c.dx - _pan.dx) / _scale, (focus.dy - c.dy - _pan.dy) / _scale};
  _scale = scale;
  get_accessible()->set_description(std::to_string(std::lround(_scale * 100)) + "%");
  _setPan({focus.dx - c.dx - at.dx * scale, focus.dy - c.dy - at.dy * scale});
}

void AvatarViewer::_setPan(DragOffset pan) {
  // The zoomed picture never leaves its own middle: it pans at most by its growth each way.
  const double side = _avatar.get_allocated_width();
  const double reach = std::max(0.0, side * (_scale - 1) / 2);
  _pan = {std::clamp(pan.dx, -reach, reach), std::clamp(pan.dy, -reach, reach)};
  queue_draw();
}

bool AvatarViewer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The barrier's 0xE605070F.
  cr->set_source_rgba(0x05 / 255.0, 0x07 / 255.0, 0x0F / 255.0, 0xE6 / 255.0);
  cr->paint();
  const DragOffset c = _centre();
  cr->save();
  cr->translate(c.dx + _pan.dx + _offset.dx, c.dy + _pan.dy + _offset.dy);
  cr->scale(_scale, _scale);
  cr->translate(-c.dx, -c.dy);
  propagate_draw(_avatar, cr);
  cr->restore();
  return true;
}

void AvatarViewer::_close() {
  _stopMotion();
  if (_onClose) _onClose();
}

void AvatarViewer::_drag(DragOffset delta) {
  _stopMotion();
  _offset = delta;  // the picture follows the pointer both ways
  queue_draw();
}

void AvatarViewer::_end(double velocity, bool cancelled) {
  toolkit::Route* route = toolkit::Route::of(*this);
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (!get_mapped() || (route && navigator && navigator->top() != route)) return;
  const double height = get_toplevel()->get_allocated_height();
  const SwipeEnd end = swipeEnd(_offset.dy, velocity, height, cancelled);
  if (!toolkit::platformAnimationsOn()) {
    if (end.close) {
      _close();
    } else {
      _offset = {};
      queue_draw();
    }
    return;
  }
  if (end.close) {
    _move({_offset.dx, _offset.dy < 0 ? -height : height}, end.durationMs, true);
  } else {
    _move({}, 0, false);
  }
}

void AvatarViewer::_move(DragOffset to, int durationMs, bool closing) {
  _stopMotion();
  _from = _offset;
  _to = to;
  _closing = closing;
  _motionMs = durationMs;
  _motionStartMs = _ticks->nowMs();
  _motion = _ticks->addTick([this](int64_t nowMs) {
    const double seconds = double(nowMs - _motionStartMs) / 1000;
    const bool done = _motionMs > 0 ? seconds * 1000 >= _motionMs : seconds >= kSpringSeconds;
    const double t = done ? 1.0
                     : _motionMs > 0 ? toolkit::Curve::easeOutCubic().transform(seconds * 1000 / _motionMs)
                                     : springAt(seconds);
    _offset = {_from.dx + (_to.dx - _from.dx) * t, _from.dy + (_to.dy - _from.dy) * t};
    queue_draw();
    if (!done) return true;
    _motion = 0;
    if (_closing) {
      toolkit::Route* route = toolkit::Route::of(*this);
      toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
      if (!route || !navigator || navigator->top() == route) _close();
    } else {
      _offset = {};
    }
    return false;
  });
}

void AvatarViewer::_stopMotion() {
  if (_motion != 0) _ticks->removeTick(_motion);
  _motion = 0;
}

void showAvatarViewer(Gtk::Widget& context, AvatarSources sources, std::string avatar, int64_t id, std::string name,
                      AvatarViewerOptions options) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (!navigator) return;
  auto viewer = std::make_unique<AvatarViewer>(sources, id, std::move(name), std::move(avatar),
                                               [navigator] { navigator->pop(); }, options);
  // A popup is laid out at its natural size: the viewer asks for the whole page area, over which it
  // paints its own barrier.
  viewer->set_size_request(navigator->get_allocated_width(), navigator->get_allocated_height());
  navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(viewer), true, 0.0));
}

}  // namespace plimo
