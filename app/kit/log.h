#pragma once

// Debug lines on standard error: "plimochat: <area>: <text>\n", written with one write call so lines
// of several threads never interleave. Never pass a token, ticket, password or key.

#include <exception>
#include <string_view>

namespace plimo {

void logLine(std::string_view area, std::string_view text);

// logLine(area, e.what()).
void logError(std::string_view area, const std::exception& e);

}  // namespace plimo
