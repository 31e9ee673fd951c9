#pragma once

// The round reply button that shows beside a message bubble while the mouse is over the bubble or
// the button itself: on the bubble's left for the user's own messages, on its right for others.
// Moving from the bubble onto the button (or back) never hides it; leaving both does, also with a
// mouse button held.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>

namespace plimo::chat {

class ReplyHoverButton : public Gtk::Box {
 public:
  // `bubble` is the row's bubble (managed; the view takes it in).
  ReplyHoverButton(Gtk::Widget& bubble, bool mine, std::function<void()> onReply);
  ~ReplyHoverButton() override;

  Gtk::Button& button() { return _button; }
  bool shown() const { return _shown; }

 private:
  void _track(Gtk::EventBox& area, bool& over);
  void _hideLater();
  void _show(bool shown);

  std::function<void()> _onReply;
  Gtk::EventBox _bubbleArea;
  Gtk::EventBox _buttonArea;
  Gtk::Button _button;
  bool _overBubble = false;
  bool _overButton = false;
  bool _shown = false;
  sigc::connection _hideCheck;
};

}  // namespace plimo::chat
