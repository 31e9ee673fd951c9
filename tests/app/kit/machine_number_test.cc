/*
 * Checks number text meant for machines: writing in three styles and strict reading, first in the
 * default locale, then with the same two tables under a decimal comma.
 */
#include "app/kit/machine_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/numeric_locale.h"

namespace plimo::kit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct WriteCase {
  double value;
  std::string fixed2;
  std::string shortest;
  std::string significant3;
};

// -1.125 is exact in binary, so rounding meets a true tie and picks the even -1.12. With three
// significant digits 1e8 switches to an exponent.
const WriteCase kWrites[] = {
    {0.5, "0.50", "0.5", "0.5"},
    {0.35, "0.35", "0.35", "0.35"},
    {158 / 255.0, "0.62", "0.6196078431372549", "0.62"},
    {2, "2.00", "2", "2"},
    {-1.125, "-1.12", "-1.125", "-1.12"},
    {1e8, "100000000.00", "100000000", "1e+08"},
    {kInf, "inf", "inf", "inf"},
};

void checkWrites() {
  for (const WriteCase& c : kWrites) {
    EXPECT_EQ(fixedNumber(c.value, 2), c.fixed2) << c.value;
    EXPECT_EQ(shortestNumber(c.value), c.shortest) << c.value;
    EXPECT_EQ(significantNumber(c.value, 3), c.significant3) << c.value;
  }
  EXPECT_EQ(fixedNumber(12.5, 0), "12") << "an exact half goes to the even neighbour";
  EXPECT_EQ(fixedNumber(1.0 / 3, 6), "0.333333");
}

struct ReadCase {
  std::string text;
  std::optional<double> value;
};

// The whole text must be a number: spaces, units, hex and a second sign are refused. "inf" is
// read, but 1e999 is out of range and gives nothing.
const ReadCase kReads[] = {
    {"2.5", 2.5}, {"-3", -3},           {"+4", 4},           {".5", 0.5},      {"1e3", 1000},
    {"0.0456", 0.0456}, {"inf", kInf},  {"", std::nullopt},  {"+", std::nullopt}, {"+-1", std::nullopt},
    {"2,5", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt}, {"2s", std::nullopt},
    {"0x10", std::nullopt}, {"1e999", std::nullopt},
};

void checkReads() {
  for (const ReadCase& c : kReads) EXPECT_EQ(parseNumber(c.text), c.value) << '"' << c.text << '"';
  // NaN never equals itself, so it cannot sit in the table.
  const std::optional<double> nan = parseNumber("nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(MachineNumber, WritesWithAPoint) { checkWrites(); }

TEST(MachineNumber, ReadsWholeDecimalTextOnly) { checkReads(); }

TEST(MachineNumber, ALocaleWithADecimalCommaChangesNothing) {
  testing::CommaLocale comma;
  // Without such a locale the test would prove nothing, so it is skipped.
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  checkWrites();
  checkReads();
}

}  // namespace
}  // namespace plimo::kit
