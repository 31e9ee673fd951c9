/*
 * Sorts phases into live and not live, gives phases and end reasons their printed names, and maps
 * server codes to end reasons. Both name tables are indexed by enum value, so they must follow the
 * order of the enums in the header and grow with them.
 */
#include "app/records/room_phase.h"

#include <array>
#include <utility>

namespace plimo {

bool isLivePhase(RoomPhase phase) {
  return phase == RoomPhase::joining || phase == RoomPhase::waitingKey || phase == RoomPhase::active ||
         phase == RoomPhase::reconnecting;
}

std::string toString(RoomPhase phase) {
  static constexpr std::array<std::string_view, 7> kNames{"idle",   "joining", "waitingKey", "active",
                                                          "reconnecting", "lost", "ended"};
  // active has value 3 and picks the fourth name. at() throws std::out_of_range for a value beyond
  // the table.
  return "RoomPhase." + std::string(kNames.at(static_cast<size_t>(phase)));
}

std::string toString(RoomEndReason reason) {
  static constexpr std::array<std::string_view, 12> kNames{
      "left", "ended", "removed", "movedDevice", "full", "machineFull",
      "locked", "notAllowed", "off", "limited", "unavailable", "failed"};
  return "RoomEndReason." + std::string(kNames.at(static_cast<size_t>(reason)));
}

// The match is exact and case-sensitive. Two codes may share a reason, as both limit codes do;
// left, removed and movedDevice have no code here.
RoomEndReason roomEndReasonFor(std::string_view code) {
  // Checked in this order; the first match wins.
  static constexpr std::array<std::pair<std::string_view, RoomEndReason>, 10> kCodes{{
      {"room_full", RoomEndReason::full},
      {"machine_full", RoomEndReason::machineFull},
      {"locked", RoomEndReason::locked},
      {"not_allowed", RoomEndReason::notAllowed},
      {"group_calls_off", RoomEndReason::off},
      {"tickets_limit", RoomEndReason::limited},
      {"starts_limit", RoomEndReason::limited},
      {"livekit_unavailable", RoomEndReason::unavailable},
      {"ended", RoomEndReason::ended},
      {"no_session", RoomEndReason::ended},
  }};
  for (const auto& [known, reason] : kCodes) {
    if (code == known) return reason;
  }
  return RoomEndReason::failed;
}

}  // namespace plimo
