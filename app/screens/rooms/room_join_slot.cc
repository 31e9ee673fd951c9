/*
 * Ties one join bar to the current room calls controller, dropping the bar and making another when
 * a core or call change brings a different controller.
 */
#include "app/screens/rooms/room_join_slot.h"

#include "app/screens/rooms/room_join_bar.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {

RoomJoinSlot::RoomJoinSlot(AppState& state, int64_t chatId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _state(state), _chatId(chatId) {
  _listening.watch(_state.coreChanges(), [this] { _follow(); });
  _listening.watch(_state.calls().changes(), [this] { _follow(); });
  _follow();
}

RoomJoinSlot::~RoomJoinSlot() { _listening.stop(); }

void RoomJoinSlot::_follow() {
  rooms::RoomCalls* calls = _state.calls().roomCalls();
  // Most fitting case for doing nothing: the same controller keeps its bar, and two nulls in a row
  // keep the slot empty.
  if (calls == _calls) return;
  if (_bar != nullptr) {
    toolkit::dropChild(*_bar);
    _bar = nullptr;
  }
  _calls = calls;
  if (_calls == nullptr) return;
  _bar = Gtk::make_managed<RoomJoinBar>(*_calls, _chatId, _state.environment().clock());
  pack_start(*_bar, Gtk::PACK_SHRINK);
}

}  // namespace plimo::rooms_view
