#pragma once

// Secure random values from OpenSSL's RAND_bytes. A failing generator throws std::runtime_error:
// callers use these for client ids and keys, where a predictable value is worse than no value.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plimo::kit {

// `count` random bytes.
std::string randomBytes(size_t count);

// `digits` random lowercase hexadecimal digits (0-9, a-f); any length, odd ones too.
std::string randomHex(size_t digits);

// A uniformly distributed integer in [low, high] (both included); low > high throws
// std::invalid_argument.
int64_t randomInt(int64_t low, int64_t high);

}  // namespace plimo::kit
