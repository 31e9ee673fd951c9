#include "app/screens/chat/panel/chat_side_panel.h"

#include <algorithm>
#include <cmath>

#include "app/screens/chat/panel/chat_header_model.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/tick_source.h"

namespace plimo::chat {

void ChatSideController::open(std::string key, std::unique_ptr<Gtk::Widget> panel) {
  _key = std::move(key);
  // The old panel stays alive until the host let go of it.
  std::unique_ptr<Gtk::Widget> old = std::move(_panel);
  _panel = std::move(panel);
  _changed.emit();
}

void ChatSideController::close() {
  if (!_key && !_panel) return;
  _key.reset();
  std::unique_ptr<Gtk::Widget> old = std::move(_panel);
  _changed.emit();
}

ChatSideHost::ChatSideHost(ChatSideController& controller, Gtk::Widget& chat, async::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _controller(controller), _chat(chat), _slide(clock, kSlide, 1.0) {
  _slide.signalStatus().connect(sigc::mem_fun(*this, &ChatSideHost::_moved));
  toolkit::setControlKey(_column, "chat-side-panel");
  _column.get_style_context()->add_class("chat-side-panel");
  _column.set_size_request(kSidePanelWidth, -1);
  _chat.set_hexpand(true);
  pack_start(_chat, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_column, Gtk::PACK_SHRINK);
  _column.set_child_visible(false);
  _changed = _controller.changed().connect(sigc::mem_fun(*this, &ChatSideHost::_follow));
  _follow();
}

ChatSideHost::~ChatSideHost() {
  _changed.disconnect();
  toolkit::removeTickCallback(*this, _tick);
  if (_inColumn != nullptr) _column.remove(*_inColumn);
}

void ChatSideHost::_follow() {
  Gtk::Widget* panel = _controller.panel();
  if (panel != _inColumn) {
    if (_inColumn != nullptr) _column.remove(*_inColumn);
    _inColumn = panel;
    if (panel != nullptr) {
      panel->set_vexpand(true);
      _column.pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
      panel->show_all();
    }
  }
  if (_controller.key() != _slidKey) {
    _slidKey = _controller.key();
    if (_slidKey) _slideIn();
  }
  queue_resize();
}

void ChatSideHost::_slideIn() {
  // Nobody sees a slide of a hidden host, and the desktop may want none at all.
  if (!get_mapped() || !toolkit::platformAnimationsOn() || !toolkit::animationsAllowed(*this)) {
    _slide.setValue(1.0);
    return;
  }
  _slide.setValue(0.0);
  _slide.animateTo(1.0, kSlide, toolkit::easeOutCubic);
}

void ChatSideHost::_moved(toolkit::MotionStatus status) {
  queue_allocate();
  if (status == toolkit::MotionStatus::completed || status == toolkit::MotionStatus::dismissed) {
    toolkit::removeTickCallback(*this, _tick);
    return;
  }
  if (_tick != 0) return;
  // The frames only show the value the clock gives; they stop with the window's drawing.
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    queue_allocate();
    if (_slide.animating()) return true;
    _tick = 0;
    return false;
  });
}

bool ChatSideHost::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The sliding panel starts beyond the right edge: nothing of it is drawn outside the host.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  return Gtk::Box::on_draw(cr);
}

void ChatSideHost::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // The panel never widens the chat: it only takes room the host already has.
  _chat.get_preferred_width(minimum, natural);
}

void ChatSideHost::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  _chat.get_preferred_height_for_width(width, minimum, natural);
}

void ChatSideHost::on_size_allocate(Gtk::Allocation& allocation) {
  // The box lays out its own node first (it draws from that); the children are then placed again
  // by the width rule.
  Gtk::Box::on_size_allocate(allocation);
  const int width = allocation.get_width();
  _controller.setHostWidth(width);
  _shown = sidePanelShown(width, _controller.panel() != nullptr);
  // Child visibility, not visibility: switching it here queues no new size request.
  _column.set_child_visible(_shown);
  Gtk::Allocation chat = allocation;
  if (_shown) {
    chat.set_width(width - kSidePanelWidth);
    Gtk::Allocation column = allocation;
    const double away = 1.0 - std::clamp(_slide.value(), 0.0, 1.0);
    column.set_x(allocation.get_x() + width - kSidePanelWidth + int(std::lround(away * kSidePanelWidth)));
    column.set_width(kSidePanelWidth);
    _column.size_allocate(column);
  }
  _chat.size_allocate(chat);
}

}  // namespace plimo::chat
