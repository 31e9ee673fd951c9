#include "app/screens/rooms/room_texts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/rooms/room_calls.h"

namespace plimo::rooms_view {
namespace {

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
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

std::string roomClockLabel(const rooms::RoomCalls& calls, int64_t nowMs) {
  return calls::clockLabel(std::chrono::seconds(secondsSince(calls.startedAt(), nowMs)));
}

std::string roomClockLine(const rooms::RoomCalls& calls, int64_t nowMs) {
  return roomPeopleText(static_cast<int64_t>(calls.people().size())) + " · " + roomClockLabel(calls, nowMs);
}

}  // namespace plimo::rooms_view
