/*
 * Turns the room controller's state into the words and clocks of the room views and keeps no state
 * of its own. Both clocks take their seconds from secondsSince and differ in the format alone.
 * roomEndText is a ladder of early returns, so the order of its checks decides which text wins.
 */
#include "app/screens/rooms/room_texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {
namespace {

// Rounds down to whole seconds, so 1999 ms count as 1. The clamp to 0 covers a start ahead of
// `nowMs` and keeps the minutes and seconds computed from it from going negative.
int64_t secondsSince(const std::optional<Instant>& startedAt, int64_t nowMs) {
  if (!startedAt) return 0;
  return std::max<int64_t>(0, (nowMs - epochMs(*startedAt)) / 1000);
}

}  // namespace

std::string roomPeopleText(int64_t people) {
  if (people == 1) return std::string(tr("1 người"));
  return trf("{n} người", {{"n", std::to_string(people)}});
}

std::string roomInCallText(int64_t people) {
  if (people == 1) return std::string(tr("1 người trong cuộc"));
  return trf("{n} người trong cuộc", {{"n", std::to_string(people)}});
}

std::string roomMinutesLabel(const std::optional<Instant>& startedAt, int64_t nowMs) {
  const int64_t s = secondsSince(startedAt, nowMs);
  char text[32];
  // 3725 seconds give 62 and a remainder of 5, so "62:05".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

std::string roomClockLabel(const rooms::RoomCalls& calls, int64_t nowMs) {
  return calls::clockLabel(std::chrono::seconds(secondsSince(calls.startedAt(), nowMs)));
}

std::string roomClockLine(const rooms::RoomCalls& calls, int64_t nowMs) {
  return roomPeopleText(static_cast<int64_t>(calls.people().size())) + " · " + roomClockLabel(calls, nowMs);
}

// A missing reason reads as a failed call, and a live phase is not filtered out, so ask for this
// text only once the room is over.
std::optional<RoomEndText> roomEndText(const rooms::RoomCalls& calls, bool updateAvailable) {
  if (calls.phase() == RoomPhase::idle || calls.reason() == RoomEndReason::left) return std::nullopt;
  RoomEndText text;
  const std::optional<RoomEndReason> reason = calls.reason();
  // Outside the update row, the second line follows the reason alone, also for a lost call.
  if (reason == RoomEndReason::removed) text.second = std::string(tr("Cuộc gọi đã kết thúc với bạn."));
  if (reason == RoomEndReason::full) text.second = std::string(tr("Khi có người rời, bạn có thể vào."));
  if (reason == RoomEndReason::locked) text.second = std::string(tr("Chủ phòng chưa cho thêm người vào."));
  // Both conditions are needed: without an update to offer, a failed library load falls through to
  // the ordinary texts. A new value is returned so that a second line set above does not slip into
  // the update row.
  if (calls.libraryLoadFailed() && updateAvailable) {
    return RoomEndText{std::string(tr("PLIMO Chat đã có bản mới")), std::string(tr("Cập nhật để vào cuộc gọi nhóm.")),
                       RoomEndText::Action::update};
  }
  // Losing the connection overrides the reason's title but keeps its second line: lost with `full`
  // shows "Mất kết nối" above "Khi có người rời, bạn có thể vào." and offers to rejoin.
  if (calls.phase() == RoomPhase::lost) {
    text.title = std::string(tr("Mất kết nối"));
    text.action = RoomEndText::Action::rejoin;
    return text;
  }
  switch (reason.value_or(RoomEndReason::failed)) {
    case RoomEndReason::removed: text.title = std::string(tr("Chủ phòng đã mời bạn ra")); break;
    case RoomEndReason::movedDevice: text.title = std::string(tr("Đã chuyển sang máy khác")); break;
    case RoomEndReason::ended: text.title = std::string(tr("Cuộc gọi đã kết thúc")); break;
    case RoomEndReason::full: text.title = std::string(tr("Phòng đã đủ 32 người")); break;
    case RoomEndReason::machineFull: text.title = std::string(tr("Máy gọi đang đầy, thử lại sau ít phút")); break;
    case RoomEndReason::locked: text.title = std::string(tr("Phòng đã khoá")); break;
    // The controller's own message is preferred here; an absent or empty one gives the fixed
    // sentence.
    case RoomEndReason::notAllowed:
      text.title = calls.message() && !calls.message()->empty() ? *calls.message()
                                                               : std::string(tr("Bạn chưa được phép vào phòng này."));
      break;
    case RoomEndReason::off: text.title = std::string(tr("Gọi nhóm chưa mở cho tài khoản này.")); break;
    case RoomEndReason::limited: text.title = std::string(tr("Bạn vào quá nhiều lần, chờ một lát rồi thử lại.")); break;
    // Takes `failed`, which also stands in for a missing reason, and whatever has no case of its
    // own.
    default: text.title = std::string(tr("Chưa gọi được, thử lại sau")); break;
  }
  return text;
}

}  // namespace plimo::rooms_view
