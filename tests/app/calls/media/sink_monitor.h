#pragma once

// What plays into a sink of the test's sound server, read from the sink's monitor.

#include <string>

namespace plimo::testing {

// The power of `hz` in 200 ms of what plays into `sink`; a full-scale sine gives 1. Throws
// std::runtime_error when the monitor cannot be read.
double playedInto(const std::string& sink, int hz);

}  // namespace plimo::testing
