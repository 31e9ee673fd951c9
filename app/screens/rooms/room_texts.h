#pragma once

// The words and clocks the room views share: how many people a room holds and how long it has run.
// Pure functions, so the bars, the screen and their tests read the same thing.

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/instant.h"

namespace plimo::rooms {
class RoomCalls;
}

namespace plimo::rooms_view {

// "1 người", "{n} người".
std::string roomPeopleText(int64_t people);
// "1 người trong cuộc", "{n} người trong cuộc" (the join bar's count, 0 included).
std::string roomInCallText(int64_t people);
// Whole seconds from `startedAt` to `nowMs` as minutes and two-digit seconds with no hour part
// (75 minutes read 75:03); no start, or one in the future, reads 0:00.
std::string roomMinutesLabel(const std::optional<Instant>& startedAt, int64_t nowMs);
// The own room's running time (m:ss, h:mm:ss from one hour); 0:00 without a start or one ahead.
std::string roomClockLabel(const rooms::RoomCalls& calls, int64_t nowMs);
// "{people} · {clock}" as the room screen's header reads it.
std::string roomClockLine(const rooms::RoomCalls& calls, int64_t nowMs);

// What the end card of a room that is no longer live shows; none while idle or after leaving.
struct RoomEndText {
  enum class Action { none, update, rejoin };
  std::string title;
  std::optional<std::string> second;
  Action action = Action::none;
};
std::optional<RoomEndText> roomEndText(const rooms::RoomCalls& calls, bool updateAvailable);

}  // namespace plimo::rooms_view
