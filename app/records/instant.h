#pragma once

// Points in time of the records: milliseconds since the Unix epoch. A record holds the instant; the
// local time zone only matters when a date is shown.

#include <chrono>
#include <cstdint>
#include <optional>

namespace plimo {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// Instants are kept within 100,000,000 days of the epoch either way (years -271821 to 275760): far
// beyond any real date, and small enough that every millisecond, second and calendar conversion of
// the records stays inside the range of its integer type.
inline constexpr int64_t kMaxInstantMs = 8'640'000'000'000'000;

// The instant `ms` milliseconds after the epoch; none outside the range above.
std::optional<Instant> instantFromMs(int64_t ms);

// The instant of whole seconds since the epoch; none outside the range above.
std::optional<Instant> instantFromSeconds(int64_t seconds);

// Seconds that may have a fraction, rounded to the nearest millisecond (halves away from zero);
// none for a value that is not finite or lies outside the range above.
std::optional<Instant> instantFromRealSeconds(double seconds);

// 1 January of year 0 at local midnight: the date of a record that carries none, before every real one.
Instant yearZeroLocal();

// Milliseconds since the epoch.
inline int64_t epochMs(Instant t) { return t.time_since_epoch().count(); }

// Whole seconds since the epoch; the milliseconds are dropped (cut toward zero).
inline int64_t wholeSeconds(Instant t) { return epochMs(t) / 1000; }

}  // namespace plimo
