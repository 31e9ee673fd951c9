#pragma once

// The sheet that tells the people of a group room that their call is end-to-end encrypted and shows
// the room's verification code: four symbols every device of the room computes alike. It follows
// the controller while open (a new code replaces the symbols in place) and holds no state of its
// own; closing it changes nothing in the room. Always drawn with the dark palette.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/async/task.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {

class RoomKeySheet : public Gtk::Box {
 public:
  RoomKeySheet(rooms::RoomCalls& calls, std::function<void()> close);
  ~RoomKeySheet() override;

  // The four symbols shown, or "Đang lấy khoá…" before the first code.
  std::string code() const;

 private:
  void _follow();

  rooms::RoomCalls& _calls;
  sigc::connection _listening;
  Gtk::Box _codeRow{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box _changedSlot{Gtk::ORIENTATION_VERTICAL, 0};
  std::optional<std::array<uint8_t, 4>> _shownCode;
  std::optional<std::string> _shownChanged;
  bool _built = false;
};

// Opens the sheet along the bottom of the window of `context` (on its navigator) and completes when
// it is closed; at once when there is no navigator.
async::Task<void> showRoomKeySheet(Gtk::Widget& context, rooms::RoomCalls& calls);

}  // namespace plimo::rooms_view
