#pragma once

// One entry of a room's roster (the "members" of a "room_roster" frame), and one person as the
// room screens show it. Read only.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

struct RoomMember {
  std::string identity;  // "p_" and 16 lower-case hexadecimal digits
  int64_t id = 0;
  std::string name;
  std::string avatar;
  bool keeper = false;  // holds the room's key duty and may moderate

  // None unless an object whose "p" is a participant identity. Never fails.
  static std::optional<RoomMember> tryParse(const Json& value);

  friend bool operator==(const RoomMember&, const RoomMember&) = default;
};

// "p_" followed by 16 lower-case hexadecimal digits.
bool isParticipantIdentity(std::string_view text);

struct RoomPerson {
  std::string identity;
  int64_t id = 0;  // 0 for the own entry when the roster does not list it
  std::string name;
  std::string avatar;
  bool me = false;
  bool muted = false;
  bool speaking = false;
  bool blocked = false;  // their audio is not played on this device

  friend bool operator==(const RoomPerson&, const RoomPerson&) = default;
};

}  // namespace plimo
