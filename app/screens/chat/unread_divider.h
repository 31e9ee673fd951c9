#pragma once

// The line above the first unread row: hairlines on both sides of a chip with the unread count, or
// "Đã đọc hết" in a muted chip once everything is read. The controller decides when it fades; the
// divider then keeps its place in the list with opacity 0.

#include <sigc++/connection.h>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/message_list/unread_divider_controller.h"
#include "app/screens/chat/rounded_box.h"

namespace plimo::chat {

class UnreadDivider : public Gtk::Box {
 public:
  static constexpr int kFadeMs = 400;

  // The controller and the clock outlive the divider.
  UnreadDivider(async::Clock& clock, message_list::UnreadDividerController& controller, int count);
  ~UnreadDivider() override;

  void setCount(int count);
  int count() const { return _count; }
  std::string text() const { return _text.get_text(); }
  // The opacity the fade has reached now.
  double fadeOpacity() const;

 private:
  void _restyle();
  void _faded();

  async::Clock& _clock;
  message_list::UnreadDividerController& _controller;
  int _count = 0;
  bool _allReadLook = false;  // the hairlines read it when they draw
  Gtk::Box _chipContent{Gtk::ORIENTATION_HORIZONTAL, 7};
  RoundedBox _chip;
  Gtk::Box _dot;
  Gtk::Label _text;
  sigc::connection _changed;
  bool _fading = false;
  int64_t _fadeFrom = 0;
  guint _tick = 0;
};

}  // namespace plimo::chat
