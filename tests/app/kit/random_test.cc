/*
 * Checks the random helpers by length, alphabet, bounds and spread instead of fixed output, since
 * no seed is set here and runs may draw different values.
 */
#include "app/kit/random.h"

#include <gtest/gtest.h>

#include <set>

namespace plimo::kit {
namespace {

TEST(Random, HexHasTheAskedLengthAndOnlyLowercaseHexDigits) {
  for (size_t digits : {0, 1, 15, 16, 32, 33, 1000}) {
    const std::string hex = randomHex(digits);
    EXPECT_EQ(hex.size(), digits);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

TEST(Random, ValuesDifferAndUseEveryDigit) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) seen.insert(randomHex(32));
  EXPECT_EQ(seen.size(), 64u);
  // 4096 digits miss one of the 16 with a probability below 1e-100.
  const std::string many = randomHex(4096);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 16u);
  EXPECT_EQ(randomBytes(0).size(), 0u);
  EXPECT_EQ(randomBytes(33).size(), 33u);
}

TEST(Random, IntStaysWithinItsBounds) {
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = randomInt(-2, 2);
    EXPECT_GE(v, -2);
    EXPECT_LE(v, 2);
    seen.insert(v);
  }
  // Both bounds are inclusive: -2 to 2 is five values, and 2000 even draws miss one with
  // negligible probability.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(randomInt(7, 7), 7);
  // The full range holds 2^64 values, one more than uint64_t can count, so a plain span wraps to
  // 0.
  const int64_t wide = randomInt(INT64_MIN, INT64_MAX);
  (void)wide;
  EXPECT_THROW(randomInt(3, 2), std::invalid_argument);
}

}  // namespace
}  // namespace plimo::kit
