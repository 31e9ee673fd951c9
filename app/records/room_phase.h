#pragma once

// Where the room controller stands and why a room call ended.

#include <cstdint>
#include <string>
#include <string_view>

namespace plimo {

enum class RoomPhase { idle, joining, waitingKey, active, reconnecting, lost, ended };

enum class RoomEndReason {
  left,
  ended,
  removed,
  movedDevice,
  full,
  machineFull,
  locked,
  notAllowed,
  off,
  limited,
  unavailable,
  failed,
};

// joining, waitingKey, active and reconnecting: the controller is busy exactly then.
bool isLivePhase(RoomPhase phase);

// "RoomPhase.active", "RoomEndReason.movedDevice".
std::string toString(RoomPhase phase);
std::string toString(RoomEndReason reason);

// The end reason of a server code; `failed` for any code it does not know.
RoomEndReason roomEndReasonFor(std::string_view code);

// The frame key index of a room key epoch: its low four bits, so epochs 16 apart share an index.
inline uint8_t keyIndexFor(uint32_t epoch) { return static_cast<uint8_t>(epoch & 15U); }

}  // namespace plimo
