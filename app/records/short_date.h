#pragma once

// The short date beside a chat tile, a found message or a call: the time of day for today, the day
// and month earlier in the year, else the day, month and two-digit year.

#include <ctime>
#include <string>

#include "app/records/instant.h"

namespace plimo {

// "HH:MM" on the same day, "DD/MM" earlier in the same year, else "DD/MM/YY"; both times local.
std::string shortDate(const std::tm& date, const std::tm& now);
// The same for two instants in the local time zone.
std::string shortDate(Instant date, Instant now);

}  // namespace plimo
