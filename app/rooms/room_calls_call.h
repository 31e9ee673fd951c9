#pragma once

// What one joined room call owns, for the length of its connection. Private to RoomCalls.

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/clock.h"
#include "app/rooms/live_kit_room.h"
#include "app/rooms/room_calls.h"
#include "app/rooms/room_keys.h"

namespace plimo::rooms {

struct RoomCalls::Call {
  explicit Call(async::Clock& clock) : reconnectTimer(clock), ticketTimer(clock) {}

  std::unique_ptr<RoomKeyAgreement> keys;
  std::shared_ptr<LiveKitRoom> media;
  std::optional<uint64_t> keyListener;
  std::vector<sigc::connection> mediaSubs;
  async::Timer reconnectTimer;
  async::Timer ticketTimer;
  std::function<void()> stopFollow;
  bool restorePending = false;  // stays set after it finished, until the next "reconnecting"
  bool ticketInFlight = false;
};

}  // namespace plimo::rooms
