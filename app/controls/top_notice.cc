#include "app/controls/top_notice.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <glibmm/main.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "app/controls/toast_card.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_in.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/route_motion.h"
#include "toolkit/screen_style.h"
#include "toolkit/sole_entry.h"
#include "toolkit/tick_source.h"

namespace plimo {
namespace {

constexpr int kMaxWidth = 440;
constexpr int kSideMargin = 12;
constexpr int kTopMargin = 10;
// How far above its place the notice starts.
constexpr int kRise = 56;
constexpr int kIcon = 18;
// How far a press may travel and still be a tap.
constexpr double kTapSlop = 8;

constexpr const char* kStyle =
    ".top-notice-card { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 12px;"
    " padding: 10px 14px; margin: 0 0 8px 0; box-shadow: 0 4px 8px alpha(black, 0.54); }"
    ".top-notice-card .top-notice-message { color: @plimo_text; font-size: 13.5pt; font-weight: 600; }"
    "#top-notice-action { color: @plimo_teal_text; font-weight: 700; padding: 2px 8px; min-height: 0; }";

// The round tick in teal, or the round error mark in rose.
class NoticeIcon : public Gtk::DrawingArea {
 public:
  explicit NoticeIcon(bool warning) : _warning(warning) {
    toolkit::setControlKey(*this, warning ? "top-notice-warning" : "top-notice-done");
    set_size_request(kIcon, kIcon);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Gdk::RGBA colour;
    if (!get_style_context()->lookup_color(_warning ? "plimo_rose" : "plimo_teal", colour)) {
      colour.set_rgba(_warning ? 0.9 : 0.2, _warning ? 0.3 : 0.7, _warning ? 0.4 : 0.6);
    }
    const double r = kIcon / 2.0;
    cr->set_source_rgb(colour.get_red(), colour.get_green(), colour.get_blue());
    cr->arc(r, r, r - 1, 0, 2 * std::numbers::pi);
    cr->set_line_width(2);
    cr->stroke();
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    if (_warning) {
      cr->move_to(r, r - 4.5);
      cr->line_to(r, r + 1);
      cr->stroke();
      cr->arc(r, r + 4.5, 1.2, 0, 2 * std::numbers::pi);
      cr->fill();
    } else {
      cr->move_to(r - 4, r);
      cr->line_to(r - 1, r + 3);
      cr->line_to(r + 4.5, r - 3);
      cr->stroke();
    }
    return true;
  }

 private:
  bool _warning;
};

class NoticeView;

// The notice on screen, the one of the whole application.
toolkit::SoleEntry<NoticeView>& current();

// Takes `view` off screen when it is still the current notice.
void removeIfCurrent(NoticeView* view);

// The card itself has no window: presses on it reach it through the clickable card around it.
class NoticeView : public ClickableCard {
 public:
  NoticeView(async::Clock& clock, const std::string& message, const TopNotice::Options& options)
      : _motion(clock, TopNotice::kMotion),
        _leaveTimer(clock),
        _icon(options.warning),
        _onAction(options.onAction) {
    toolkit::addScreenStyle(kStyle);
    toolkit::setControlKey(*this, "top-notice");
    get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
    get_accessible()->set_name(message);
    _card.get_style_context()->add_class("top-notice-card");
    add(_card);
    _card.pack_start(_icon, Gtk::PACK_SHRINK);
    // The message is the caller's (or the server's) text: plain text, never markup.
    _message.set_text(message);
    _message.set_line_wrap(true);
    _message.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    _message.set_xalign(0);
    _message.set_max_width_chars(48);
    _message.get_style_context()->add_class("top-notice-message");
    _card.pack_start(_message, Gtk::PACK_EXPAND_WIDGET);
    if (options.action) {
      _action.set_label(*options.action);
      _action.set_relief(Gtk::RELIEF_NONE);
      _action.set_valign(Gtk::ALIGN_CENTER);
      toolkit::setControlKey(_action, "top-notice-action");
      _action.signal_clicked().connect(sigc::mem_fun(*this, &NoticeView::_actionPressed));
      _card.pack_start(_action, Gtk::PACK_SHRINK);
    }
    // A tap leaves, and so does a drag that ends moving upwards (a fling); a downward one does not.
    // Judged from the events' own positions and times, never from when they happen to be handled.
    _drag = std::make_unique<toolkit::DragHelper>(
        *this, toolkit::DragPointers::Any,
        toolkit::DragHelper::Handlers{
            .start =
                [this](double, double) {
                  _travel = {0, 0};
                  return true;
                },
            .update =
                [this](double dx, double dy) {
                  _travel.first += dx;
                  _travel.second += dy;
                },
            .end =
                [this](toolkit::VelocityTracker::Velocity velocity) {
                  if (std::hypot(_travel.first, _travel.second) <= kTapSlop || velocity.y < 0) _leave();
                },
            .cancel = nullptr});
    _motion.signalStatus().connect(sigc::mem_fun(*this, &NoticeView::_moved));
    show_all();
  }

  void start(std::chrono::milliseconds shownFor) {
    _motion.forward();
    _leaveTimer.start(shownFor + TopNotice::kMotion, [this] { _leave(); });
  }

  // Off screen for good: nothing of it runs any more.
  void stop() {
    _leaveTimer.stop();
    _motion.stop();
    toolkit::removeTickCallback(*this, _tick);
  }

  // Where the notice goes in a host of `width` by `height`: centred at the top, sliding down from
  // above as it enters.
  Gdk::Rectangle place(int width, int) {
    return toolkit::dropInPlace(*this, _motion, {kMaxWidth, kSideMargin, kTopMargin, kRise, true}, width);
  }

 private:
  void _moved(toolkit::MotionStatus status) {
    toolkit::followDropIn(*this, _motion, status, _tick);
    if (status == toolkit::MotionStatus::dismissed && _leaving) removeIfCurrent(this);
  }

  void _leave() {
    if (_leaving || get_parent() == nullptr) return;
    _leaving = true;
    _leaveTimer.stop();
    _motion.reverse();
  }

  void _actionPressed() {
    if (!_onAction) {
      _leave();
      return;
    }
    // A notice that has been replaced runs nothing.
    if (current().get() != this) return;
    std::function<void()> action = _onAction;
    removeIfCurrent(this);
    runGuarded("notice", action);
  }

  toolkit::RouteMotion _motion;
  async::Timer _leaveTimer;
  Gtk::Box _card{Gtk::ORIENTATION_HORIZONTAL, 10};
  NoticeIcon _icon;
  Gtk::Label _message;
  Gtk::Button _action;
  std::function<void()> _onAction;
  std::unique_ptr<toolkit::DragHelper> _drag;
  bool _leaving = false;
  guint _tick = 0;
  // How far the pointer has moved since it went down on the notice.
  std::pair<double, double> _travel;
};

toolkit::SoleEntry<NoticeView>& current() {
  static toolkit::SoleEntry<NoticeView> slot;
  return slot;
}

void removeIfCurrent(NoticeView* view) { current().removeIfCurrent(view); }

}  // namespace

void TopNotice::show(Gtk::Widget& context, const std::string& message, Options options) {
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(context)) showOn(*host, message, std::move(options));
}

void TopNotice::showOn(toolkit::OverlayHost& host, const std::string& message, Options options) {
  clear();
  // A host taken out of its window shows nothing.
  Gtk::Widget* top = host.get_toplevel();
  if (top == nullptr || !top->get_is_toplevel()) return;
  current().place(host, std::make_unique<NoticeView>(host.clock(), message, options)).start(options.shownFor);
}

void TopNotice::clear() { current().clear(); }

}  // namespace plimo
