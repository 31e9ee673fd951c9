#pragma once

// The line a chat shows for a message that announces a group call room: the message's text in a
// small centred pill with a call icon. With a tap action it is a button (the room is live: a tap
// starts or joins it); without one it is plain text.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace plimo {

class RoomLine : public Gtk::Box {
 public:
  // Its control key and accessible id.
  static constexpr const char* kKey = "room-line";

  RoomLine(const std::string& text, std::function<void()> onTap);

  bool tappable() const { return static_cast<bool>(_onTap); }
  const Gtk::Label& label() const { return _label; }

 private:
  std::function<void()> _onTap;
  Gtk::Button _button;
  Gtk::Box _pill{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image _icon;
  Gtk::Label _label;
};

}  // namespace plimo
