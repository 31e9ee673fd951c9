/*
 * Tells whether a group chat has a call under way and keeps a view subscribed to the rooms
 * controller as that comes and goes. follow() may be called as often as the owner likes: it
 * reconnects only when the controller or its connection changed.
 */
#include "app/screens/rooms/room_watch.h"

#include <optional>
#include <utility>

#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"

namespace plimo::rooms_view {

bool groupCallLive(AppState& state, int64_t chatId) {
  const rooms::RoomCalls* calls = state.calls().roomCalls();
  if (calls == nullptr || !isGroupChat(chatId)) return false;
  const std::optional<RoomBlock> block = calls->roomOfChat(chatId);
  // A room can be known without a session; that counts as not live.
  return block && block->session.has_value();
}

RoomWatch::RoomWatch(std::function<void()> changed) : _changed(std::move(changed)) {}

RoomWatch::~RoomWatch() { _seen.disconnect(); }

void RoomWatch::follow(AppState& state) {
  rooms::RoomCalls* calls = state.calls().roomCalls();
  // A controller that went away took its signal, and with it the connection.
  if (calls == _calls && (calls == nullptr || _seen.connected())) return;
  // The old connection goes first, so a controller that is no longer followed cannot run
  // `changed`. On an empty or dead connection this does nothing.
  _seen.disconnect();
  _calls = calls;
  if (_calls == nullptr) return;
  _seen = _calls->signalChanged().connect([this] { _changed(); });
}

}  // namespace plimo::rooms_view
