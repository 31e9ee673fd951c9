#pragma once

// The line above the first unread row: hairlines on both sides of a chip with the unread count, or
// "Đã đọc hết" in a muted chip once everything is read. The controller decides when it fades; the
// divider then keeps its place in the list with opacity 0. It stands on the chat's wallpaper, so it
// draws with that wallpaper's ink (wallInk), taken again whenever the theme turns.

#include <sigc++/connection.h>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/message_list/unread_divider_controller.h"
#include "app/screens/chat/rows/rounded_box.h"

namespace plimo::chat {

class UnreadDivider : public Gtk::Box {
 public:
  static constexpr int kFadeMs = 400;

  // The controller and the clock outlive the divider.
  UnreadDivider(async::Clock& clock, message_list::UnreadDividerController& controller, int count);
  ~UnreadDivider() override;

  void setCount(int count);
  // The catalogue name of the wallpaper under the divider ("" for the default one, which it starts
  // with).
  void setWallpaper(std::string name);
  int count() const { return _count; }
  const std::string& wallpaper() const { return _wallpaper; }
  // The ink the divider draws with now.
  const PlimoPalette& ink() const { return _ink; }
  std::string text() const { return _text.get_text(); }
  // The opacity the fade has reached now.
  double fadeOpacity() const;

 private:
  void _restyle();
  void _restyleOnNewInk();
  void _faded();

  async::Clock& _clock;
  message_list::UnreadDividerController& _controller;
  int _count = 0;
  std::string _wallpaper;
  // The ink of the last restyle; the hairlines and the dot read these when they draw.
  PlimoPalette _ink;
  bool _allReadLook = false;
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
