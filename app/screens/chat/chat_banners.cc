/*
 * Builds the dock bar's icon, text and unblock button once and starts hidden. A show() call with a
 * real kind sets the icon, text and button again from its arguments before the bar appears.
 * DockBar::none only hides it and leaves the old contents in place.
 */
#include "app/screens/chat/chat_banners.h"

#include <exception>

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

ChatDockBar::ChatDockBar(std::function<void()> unblock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), _onUnblock(std::move(unblock)) {
  installChatScreenStyles();
  get_style_context()->add_class("chat-dock-bar");
  _icon.get_style_context()->add_class("plimo-icon");
  _text.set_xalign(0);
  _text.set_line_wrap(true);
  const std::string label(tr("Bỏ chặn"));
  _unblock.set_label(label);
  _unblock.get_style_context()->add_class("chat-flat");
  _unblock.set_relief(Gtk::RELIEF_NONE);
  _unblock.get_accessible()->set_name(label);
  toolkit::setControlKey(_unblock, "blocked-bar-unblock");
  _unblock.signal_clicked().connect([this] {
    try {
      if (_onUnblock) _onUnblock();
    } catch (const std::exception& e) {
      logError("chat", e);
    }
  });
  pack_start(_icon, Gtk::PACK_SHRINK);
  pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_unblock, Gtk::PACK_SHRINK);
  // Keeps a parent's show_all from revealing the bar before show() asks for it. That show_all then
  // never reaches the children, so the icon and text are shown one by one here.
  set_no_show_all(true);
  _icon.show();
  _text.show();
}

void ChatDockBar::show(DockBar kind, const std::string& text) {
  _kind = kind;
  if (kind == DockBar::none) {
    hide();
    return;
  }
  toolkit::setControlKey(*this, kind == DockBar::blocked ? "blocked-bar" : "deleted-bar");
  _icon.set_text(kind == DockBar::blocked ? "block" : "person_off");
  _text.set_text(text);
  _unblock.set_visible(kind == DockBar::blocked);
  // Named in full because the two-argument show() hides the inherited one.
  Gtk::Box::show();
}

}  // namespace plimo::chat
