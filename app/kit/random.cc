/*
 * Turns OpenSSL's random bytes into byte strings, hexadecimal text and bounded integers; all three
 * draw through one fill loop, so a failed draw throws before a caller gets a value.
 */
#include "app/kit/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>

namespace plimo::kit {

namespace {

void fill(void* out, size_t count) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (count > 0) {
    // RAND_bytes takes its length as an int, so a larger request is drawn in slices of at most
    // INT_MAX.
    const int n = static_cast<int>(std::min<size_t>(count, INT_MAX));
    if (RAND_bytes(bytes, n) != 1) throw std::runtime_error("secure random source failed");
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0) fill(out.data(), count);
  return out;
}

std::string randomHex(size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::string bytes = randomBytes((digits + 1) / 2);
  std::string out;
  out.reserve(digits);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    // An odd count ends on a high digit: 3 digits draw 2 bytes and leave the last low half unused.
    if (out.size() == digits) break;
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

int64_t randomInt(int64_t low, int64_t high) {
  if (low > high) throw std::invalid_argument("randomInt: low > high");
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  uint64_t value = 0;
  // Here span + 1 would wrap to 0 and the modulo below would divide by zero.
  if (span == std::numeric_limits<uint64_t>::max()) {
    fill(&value, sizeof value);
  } else {
    // Rejection sampling: drop the top slice that would make small values more likely.
    const uint64_t range = span + 1;
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % range;
    do {
      fill(&value, sizeof value);
    } while (value >= limit);
    value %= range;
  }
  // Adding unsigned wraps into place: low -5 and value 3 give -2.
  return static_cast<int64_t>(static_cast<uint64_t>(low) + value);
}

}  // namespace plimo::kit
