#pragma once

// An incoming ring of a group's call room addressed to this user (the "room_ring" frame). Read only.

#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/instant.h"

namespace plimo {

struct RoomRing {
  std::string roomId;
  std::string session;
  std::string title;
  BotInfo from;
  Instant expiresAt{};

  // The longest ring a frame may ask for; a longer "expires_in" is cut to it, so that a server
  // value can never set a timer beyond any sensible ring or past the range of a date.
  static constexpr double kMaxExpirySeconds = 600;

  // None unless the frame names a room id and a session id, "from" is an object with an integer
  // "id", and "expires_in" is a finite number above 0. `now` is the time of receipt. Never fails.
  static std::optional<RoomRing> tryParse(const Json& frame, Instant now);
};

}  // namespace plimo
