#include "app/kit/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::kit {
namespace {

struct Vector {
  std::string bytes;
  std::string base64;
};

// RFC 4648 section 10.
const std::vector<Vector> kRfcVectors = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsRoundTrip) {
  for (const Vector& v : kRfcVectors) {
    EXPECT_EQ(base64Encode(v.bytes), v.base64);
    EXPECT_EQ(base64Decode(v.base64), v.bytes) << v.base64;
    // Padding may be left out on input.
    std::string bare = v.base64;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    EXPECT_EQ(base64Decode(bare), v.bytes) << bare;
  }
}

TEST(Base64, UrlAlphabetAndPadding) {
  const std::string bytes("\xfb\xff\xbf\x00\x01", 5);
  EXPECT_EQ(base64Encode(bytes), "+/+/AAE=");
  EXPECT_EQ(base64UrlEncode(bytes), "-_-_AAE");
  EXPECT_EQ(base64UrlEncode(bytes, true), "-_-_AAE=");
  EXPECT_EQ(base64UrlDecode("-_-_AAE"), bytes);
  EXPECT_EQ(base64UrlDecode("-_-_AAE="), bytes);
  for (const Vector& v : kRfcVectors) {
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(v.bytes)), v.bytes);
    EXPECT_EQ(base64UrlEncode(v.bytes, true), v.base64);
  }
}

TEST(Base64, AllByteValuesRoundTripInBothAlphabets) {
  std::string bytes;
  for (int i = 0; i < 256 * 3 + 1; ++i) bytes.push_back(static_cast<char>(i * 7));
  EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
}

TEST(Base64, BadInputIsRefused) {
  const std::vector<std::string> bad = {
      "Zm9v!",     // outside the alphabet
      "Zm9 v",     // white space
      "Zm9v\n",    // line break
      "Z",         // 4n+1 characters
      "Zm9vY",     // 4n+1 characters
      "Zg=",       // short padding
      "Zg===",     // too much padding
      "Zm9v====",  // padding where none is due
      "Z=g=",      // padding in the middle
      "=",
      std::string("Zg\0=", 4),
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(base64Decode(text).has_value()) << text;
    EXPECT_FALSE(base64UrlDecode(text).has_value()) << text;
  }
  // Unused low bits of the last character carry no data and are not checked.
  EXPECT_EQ(base64Decode("Zh=="), "f");
  EXPECT_EQ(base64UrlDecode("Zm9"), "fo");
  // Each alphabet refuses the other's two extra characters.
  EXPECT_FALSE(base64Decode("-_-_").has_value());
  EXPECT_FALSE(base64UrlDecode("+/+/").has_value());
}

}  // namespace
}  // namespace plimo::kit
