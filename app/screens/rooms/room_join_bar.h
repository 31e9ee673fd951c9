#pragma once

// The bar at the top of a group chat while the group's room has a live session that the user is not
// in: "Đang gọi", how many people are in the call and for how long, and a button that joins. A new
// session of the room gets a fresh bar.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "app/async/clock.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {

class RoomJoinBar : public Gtk::Box {
 public:
  RoomJoinBar(rooms::RoomCalls& calls, int64_t chatId, async::Clock& clock);
  ~RoomJoinBar() override;

  // The visible bar's line ("3 người trong cuộc · 1:05"), empty while hidden.
  std::string words() const;
  bool ticking() const;

 private:
  class VisibleBar;
  void _rebuild();

  rooms::RoomCalls& _calls;
  int64_t _chatId;
  async::Clock& _clock;
  sigc::connection _listening;
  VisibleBar* _bar = nullptr;
};

}  // namespace plimo::rooms_view
