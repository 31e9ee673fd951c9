#pragma once

// The menu of another person's tile on the room call screen: the keeper's moderation (mute, remove
// after asking) and everybody's safety actions (report, block). No failure leaves it: each ends in a
// warning notice on the screen, or in nothing once the screen has gone away. The server decides
// whether a moderation step is allowed; the menu only hides the keeper's entries from other people.

#include "app/async/task.h"
#include "app/records/room_member.h"

namespace Gtk {
class Widget;
}
namespace plimo {
class AppState;
}
namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

// The entries offered for `person`, in order ("room-member-mute" ... "room-member-block").
std::vector<std::string> roomMemberEntries(bool keeper, const RoomPerson& person);

// Shown on the navigator of `context` (the room screen); completes when the chosen action has
// finished or failed, at once for the own tile.
async::Task<void> showRoomMemberMenu(Gtk::Widget& context, rooms::RoomCalls& calls, RoomPerson person,
                                     AppState& state);

}  // namespace plimo::rooms_view
