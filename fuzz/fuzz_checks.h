#pragma once

// Checks shared by the fuzz targets. A reader may refuse its input only with FormatError; any other
// exception escapes and ends the run as a crash. What a reader accepted must write JSON that reads
// back as the same record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/kit/json_read.h"

namespace plimo::fuzz {

std::string_view asText(const uint8_t* data, size_t size);

// The input as JSON, or none when it does not parse.
std::optional<Json> parseInput(std::string_view text);

// Stops the run with a message (the fuzzer keeps the input as a crash).
[[noreturn]] void fail(const char* what);

// The text rules on arbitrary text.
void exerciseText(std::string_view text);

// The strict message reader, and the round trip of what it accepted.
void checkMessage(const Json& value);
// The chat-list row reader, and the round trip of what it accepted.
void checkSummary(const Json& value);
// The profile readers and their writers.
void checkProfiles(const Json& value);

}  // namespace plimo::fuzz
