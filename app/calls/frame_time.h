#pragma once

// Every number a call frame carries that becomes a time or a duration is read here, so that a
// hostile or broken frame (NaN, 1e308, a negative lifetime) can never overflow a timer or a date.

#include <chrono>
#include <optional>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo::calls {

// A lifetime given in seconds, rounded to whole seconds (halves away from zero). Absent when the
// value is not a finite number or exceeds `max`; a negative value is zero (it has run out already).
std::optional<std::chrono::seconds> frameSeconds(const Json* value, std::chrono::seconds max);

// A moment given in seconds since the epoch (fractions allowed), rounded to the millisecond; absent
// when the value is not a finite number or lies outside the instants the records keep.
std::optional<Instant> frameInstant(const Json* value);

}  // namespace plimo::calls
