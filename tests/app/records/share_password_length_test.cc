// The share password is measured in composed code points.
#include "app/records/share_password_length.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo {
namespace {

TEST(SharePasswordLengthTest, CountsCodePointsAfterCanonicalComposition) {
  struct Case {
    std::string text;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abcd", 4},
      {"e\u0301", 1},
      {"\u00E9", 1},
      {"A\u0323\u0302", 1},  // U+1EAC, whichever order the marks were typed in
      {"A\u0302\u0323", 1},
      {"\u1100\u1161\u11A8", 1},  // Hangul L+V+T
      {"\uAC00\u11A8", 1},
      {"\u212B", 1},
      {"\u0344", 2},  // excluded from composition
      {"a\u0301\u0301", 2},
      {"\u0301a", 2},
      {"\U0001F600", 1},
      {"pass\xFF", 5},  // a bad byte counts as one replacement character
  };
  for (const Case& c : cases) EXPECT_EQ(sharePasswordLength(c.text), c.length) << c.text;
}

}  // namespace
}  // namespace plimo
