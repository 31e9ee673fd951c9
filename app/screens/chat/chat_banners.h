#pragma once

// The bar that takes the composer's place when nothing can be sent: the blocked bar (with its
// unblock button) and the deleted-account bar.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>

#include "app/screens/chat/panel/chat_header_model.h"

namespace plimo::chat {

class ChatDockBar : public Gtk::Box {
 public:
  explicit ChatDockBar(std::function<void()> unblock);

  // Shows the bar of `kind` with `text`; hidden for DockBar::none.
  void show(DockBar kind, const std::string& text);
  DockBar kind() const { return _kind; }
  Gtk::Button& unblockButton() { return _unblock; }

 private:
  std::function<void()> _onUnblock;
  DockBar _kind = DockBar::none;
  Gtk::Label _icon;
  Gtk::Label _text;
  Gtk::Button _unblock;
};

}  // namespace plimo::chat
