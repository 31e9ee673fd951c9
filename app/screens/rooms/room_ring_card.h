#pragma once

// The card inside the window for the current ring of a group room: the group's tile, title and who
// calls (with how many already joined), and "Từ chối" and "Vào cuộc". Nothing while there is no ring.

#include <string>

#include <gtkmm/box.h>

#include "app/records/room_ring.h"

namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

// "{name} đang gọi nhóm", then, when the controller's room of that id is in the ring's session with
// people in it, `separator` and "{n} người đã vào".
std::string roomRingSubtitle(const rooms::RoomCalls& calls, const RoomRing& ring, const std::string& separator = " · ");

class RoomRingCard : public Gtk::Box {
 public:
  explicit RoomRingCard(rooms::RoomCalls& calls);
  ~RoomRingCard() override;

 private:
  void _rebuild();

  rooms::RoomCalls& _calls;
  sigc::connection _listening;
  std::string _shown;
};

}  // namespace plimo::rooms_view
