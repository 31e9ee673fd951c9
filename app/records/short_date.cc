/*
 * Formats a moment as a short text relative to another, converting instants to local calendar
 * fields first.
 */
#include "app/records/short_date.h"

#include <chrono>
#include <cstdio>

namespace plimo {
namespace {

// Two digits, never negative (a year before 0 keeps its last two digits).
std::string two(int value) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d", value % 100 < 0 ? -(value % 100) : value % 100);
  return out;
}

std::tm localOf(Instant instant) {
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count());
  // localtime_r fills this local object, so no static buffer is shared between threads.
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

std::string shortDate(const std::tm& date, const std::tm& now) {
  // tm_yday repeats every year, so the year must match as well.
  if (date.tm_year == now.tm_year && date.tm_yday == now.tm_yday) {
    return two(date.tm_hour) + ":" + two(date.tm_min);
  }
  if (date.tm_year == now.tm_year) return two(date.tm_mday) + "/" + two(date.tm_mon + 1);
  // tm_mon counts from 0 and tm_year from 1900: a tm_year of 125 is 2025, written "25".
  return two(date.tm_mday) + "/" + two(date.tm_mon + 1) + "/" + two((date.tm_year + 1900) % 100);
}

std::string shortDate(Instant date, Instant now) { return shortDate(localOf(date), localOf(now)); }

}  // namespace plimo
