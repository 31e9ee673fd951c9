#include "app/calls/verify_emoji.h"

#include <gtest/gtest.h>

#include <set>

namespace plimo::calls {
namespace {

TEST(VerifyEmojiTest, TheFirstSha256FingerprintLineCounts) {
  struct Case {
    std::string sdp;
    std::optional<std::string> fingerprint;
  };
  for (const Case& c : {
           Case{"v=0\r\na=fingerprint:sha-256 ab:CD:01\r\na=fingerprint:sha-256 FF:FF\r\n", "AB:CD:01"},
           Case{"a=FINGERPRINT:SHA-256 0a:0b  \n", "0A:0B"},
           Case{"a=fingerprint:sha-1 AA:BB\r\n", std::nullopt},
           Case{"a=fingerprint:sha-256 AA:ZZ\r\na=fingerprint:sha-256 11:22", "11:22"},
           Case{"x a=fingerprint:sha-256 AA", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(fingerprintOf(c.sdp), c.fingerprint) << c.sdp;
  }
}

TEST(VerifyEmojiTest, BothSidesGetTheSameFourEmoji) {
  const std::string a = "AB:CD:EF:01", b = "12:34:56:78";
  auto emoji = verifyEmoji(a, b);
  EXPECT_EQ(emoji, verifyEmoji(b, a));
  EXPECT_EQ(verifyEmoji("", "x"), verifyEmoji("x", ""));
  EXPECT_NE(emoji, verifyEmoji(a, "12:34:56:79"));
  // Lower-case hex in the SDP reads the same as upper-case.
  EXPECT_EQ(verifyEmoji(*fingerprintOf("a=fingerprint:sha-256 ab:cd:ef:01"), b), emoji);
  // SHA-256("12:34:56:78AB:CD:EF:01") starts with the bytes 251, 20, 62, 86: a changed table would
  // show other emoji than every older client of the service.
  EXPECT_EQ(emoji, (std::array<std::string, 4>{"🚭", "🐔", "🐾", "🍇"}));
}

TEST(VerifyEmojiTest, TheTableHasManyDistinctEntries) {
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    for (const std::string& e : verifyEmoji(std::to_string(i), "peer")) seen.insert(e);
  }
  EXPECT_GT(seen.size(), 200u);
}

}  // namespace
}  // namespace plimo::calls
