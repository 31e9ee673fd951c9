#pragma once

// Value rules that several records share, on top of the readers of app/kit/json_read.h.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo {

// The member `key` of `obj`, or null when `obj` is not an object or has no such key.
const Json& memberOrNull(const Json& obj, std::string_view key);

// An integer stays itself; another number is cut toward zero, a huge one held to the int64 range;
// anything else gives 0.
int64_t truncatedInt(const Json& value);

// Any finite JSON number as a real number; anything else (absent, null, text, a flag) gives none.
std::optional<double> finiteNumber(const Json& value);

// An integer (by the integer rule) from `low` to `high` inclusive, else none.
std::optional<int64_t> intWithin(const Json& value, int64_t low, int64_t high);

// A member that may be absent but, once present, must be an integer from 0 to `high` (a present null
// is malformed too). Absent gives none; a malformed member gives none and sets `ok` to false.
std::optional<int64_t> presentIntWithin(const Json& obj, std::string_view key, int64_t high, bool& ok);

}  // namespace plimo
