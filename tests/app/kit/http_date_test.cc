/*
 * Checks that HTTP date text and milliseconds since 1970 convert both ways, with nullopt for text
 * that is no date.
 */
#include "app/kit/http_date.h"

#include <gtest/gtest.h>

namespace plimo::kit {
namespace {

constexpr int64_t kNov6th1994 = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, TheThreeFormsOfTheStandard) {
  // The last entry repeats the first form with spaces around it, which are ignored.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "  Sun, 06 Nov 1994 08:49:37 GMT "}) {
    EXPECT_EQ(parseHttpDate(text), kNov6th1994) << text;
  }
  EXPECT_EQ(parseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
}

TEST(HttpDate, OtherTextIsNotADate) {
  for (const char* text : {"", "120", "soon", "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "2024-01-01T00:00:00Z"}) {
    EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
  }
  EXPECT_EQ(parseHttpDate(std::string(200, 'x')), std::nullopt);
}

TEST(HttpDate, FormatRoundTrips) {
  // The extra 999 ms are dropped, not rounded up to 08:49:38.
  EXPECT_EQ(formatHttpDate(kNov6th1994 + 999), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate(formatHttpDate(1700000000000)), 1700000000000);
}

}  // namespace
}  // namespace plimo::kit
