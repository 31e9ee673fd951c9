#pragma once

// Where a group chat keeps its room join bar: a bar while the account's room calls exist, none
// otherwise (the controller comes and goes with the account's group calls and its sign-in).

#include <cstdint>

#include <gtkmm/box.h>

#include "app/async/change_watch.h"

namespace plimo {
class AppState;
}
namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

class RoomJoinBar;

class RoomJoinSlot : public Gtk::Box {
 public:
  RoomJoinSlot(AppState& state, int64_t chatId);
  ~RoomJoinSlot() override;

  RoomJoinBar* bar() const { return _bar; }

 private:
  void _follow();

  AppState& _state;
  int64_t _chatId;
  // The core and the call side: the room calls come and go with them only.
  async::ChangeWatch _listening;
  rooms::RoomCalls* _calls = nullptr;
  RoomJoinBar* _bar = nullptr;
};

}  // namespace plimo::rooms_view
