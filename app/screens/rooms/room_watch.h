#pragma once

// Follows the group call rooms for a view that shows whether a chat's room is live: `changed` runs after
// each change of the rooms. The rooms controller comes and goes with the account's group calls and its
// sign-in, so the owner calls follow() whenever the state notified; a controller made anew (even at the
// address of the one before) is picked up then.

#include <sigc++/connection.h>

#include <cstdint>
#include <functional>

namespace plimo {
class AppState;
}
namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

// The group chat has a room with a session under way (none without the rooms controller).
bool groupCallLive(AppState& state, int64_t chatId);

class RoomWatch {
 public:
  explicit RoomWatch(std::function<void()> changed);
  ~RoomWatch();
  RoomWatch(const RoomWatch&) = delete;
  RoomWatch& operator=(const RoomWatch&) = delete;

  // Watches the state's rooms controller now; without one nothing is watched.
  void follow(AppState& state);

 private:
  rooms::RoomCalls* _calls = nullptr;
  sigc::connection _seen;
  std::function<void()> _changed;
};

}  // namespace plimo::rooms_view
