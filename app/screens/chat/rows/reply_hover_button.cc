#include "app/screens/chat/rows/reply_hover_button.h"

#include <glibmm/main.h>

#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// Whether the crossing's pointer lies inside the area's box.
bool pointerInside(Gtk::Widget& area, const GdkEventCrossing& event) {
  if (!area.get_realized()) return false;
  // The event's place is given on its own window; through the root it reads on any window.
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area.gobj()), &ox, &oy);
  const int x = static_cast<int>(event.x_root) - ox;
  const int y = static_cast<int>(event.y_root) - oy;
  const Gtk::Allocation box = area.get_allocation();
  if (area.get_has_window()) return x >= 0 && y >= 0 && x < box.get_width() && y < box.get_height();
  return x >= box.get_x() && y >= box.get_y() && x < box.get_x() + box.get_width() && y < box.get_y() + box.get_height();
}

}  // namespace

ReplyHoverButton::ReplyHoverButton(Gtk::Widget& bubble, bool mine, std::function<void()> onReply)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _onReply(std::move(onReply)) {
  _bubbleArea.add(bubble);
  _track(_bubbleArea, _overBubble);

  _button.set_image_from_icon_name("mail-reply-sender-symbolic", Gtk::ICON_SIZE_BUTTON);
  _button.set_relief(Gtk::RELIEF_NONE);
  _button.set_size_request(28, 28);
  _button.set_valign(Gtk::ALIGN_CENTER);
  _button.set_tooltip_text(std::string(tr("Trả lời")));
  _button.get_accessible()->set_name(std::string(tr("Trả lời")));
  toolkit::setControlKey(_button, "bubble-reply-hover");
  _button.signal_clicked().connect([this] {
    if (_onReply) _onReply();
  });
  _buttonArea.add(_button);
  _track(_buttonArea, _overButton);
  // 6 px between the button and the bubble; the button keeps its place while hidden, so showing it
  // never moves the bubble.
  if (mine) {
    _buttonArea.set_margin_end(6);
    pack_start(_buttonArea, Gtk::PACK_SHRINK);
    pack_start(_bubbleArea, Gtk::PACK_SHRINK);
  } else {
    _buttonArea.set_margin_start(6);
    pack_start(_bubbleArea, Gtk::PACK_SHRINK);
    pack_start(_buttonArea, Gtk::PACK_SHRINK);
  }
  show_all();
  _show(false);
}

void ReplyHoverButton::_show(bool shown) {
  // Shown and hidden by opacity: the button stays mapped, so showing it makes no crossing events of
  // its own and the pointer that brought it stays over it.
  _shown = shown;
  _button.set_opacity(shown ? 1.0 : 0.0);
  _button.set_sensitive(shown);
}

void ReplyHoverButton::_track(Gtk::EventBox& area, bool& over) {
  // A window of its own, so the input windows inside (the bubble's live text, the button) lie
  // within it and the pointer over them is still over the area; sibling input windows would hide it.
  area.set_visible_window(true);
  area.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  area.signal_enter_notify_event().connect([this, &over](GdkEventCrossing*) {
    over = true;
    _show(true);
    return false;
  });
  area.signal_leave_notify_event().connect([this, &area, &over](GdkEventCrossing* event) {
    // Crossings into the area's own children are not leaving it.
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;
    // Those of a pointer grab (a press in the bubble, a selection dragged from it) leave it only
    // when the pointer is outside by then: a press ending beside the row is a leave.
    if (event->mode != GDK_CROSSING_NORMAL && pointerInside(area, *event)) return false;
    over = false;
    _hideLater();
    return false;
  });
}

ReplyHoverButton::~ReplyHoverButton() { _hideCheck.disconnect(); }

void ReplyHoverButton::_hideLater() {
  // Once the events already waiting are handled: leaving the bubble for the button is a leave and
  // then an enter, two events of the display, and the button must not hide between them.
  _hideCheck.disconnect();
  _hideCheck = Glib::signal_idle().connect(
      [this] {
        if (!_overBubble && !_overButton) _show(false);
        return false;
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

}  // namespace plimo::chat
