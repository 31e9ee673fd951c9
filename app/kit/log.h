#pragma once

// Debug lines on standard error: "plimochat: <area>: <text>\n", written with one write call so lines
// of several threads never interleave. Never pass a token, ticket, password or key.

#include <exception>
#include <string_view>

namespace plimo {

void logLine(std::string_view area, std::string_view text);

// logLine(area, e.what()).
void logError(std::string_view area, const std::exception& e);

// Whether debug lines are shown (G_MESSAGES_DEBUG=plimochat); callers skip building the text otherwise.
bool debugOn();

// "<area>: <text> at <monotonic µs> us" on GLib's debug log of the "plimochat" domain, shown only with
// G_MESSAGES_DEBUG=plimochat: moments that benchmarks line up with what other processes saw.
void debugMoment(std::string_view area, std::string_view text);

}  // namespace plimo
