// Reading a share link from the service's answer.
#include "app/records/share_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo {
namespace {

using std::chrono::microseconds;

TEST(ShareLinkTest, AbsentValuesFallBackAndTimesRoundToTheMicrosecond) {
  // Odd values of a usable kind are tolerated: 7.9 is cut to 7, an unrecognised status reads as
  // off, and a negative count means no count.
  ShareLink link = ShareLink::fromJson(Json{{"id", 7.9}, {"status", "paused"}, {"count", -1}, {"expires_at", 1.5},
                                            {"locked_until", 2.0000005}, {"thumb", "yes"}, {"protected", true},
                                            {"bytes", 12.7}, {"title", nullptr}});
  EXPECT_EQ(link.id, 7);
  EXPECT_EQ(link.createdAt, ShareTime{});
  EXPECT_EQ(link.status, ShareStatus::off);
  EXPECT_FALSE(link.count);
  EXPECT_EQ(link.bytes, 12);
  EXPECT_EQ(link.expiresAt, ShareTime(microseconds(1'500'000)));
  // 2.0000005 s is 2,000,000.5 microseconds, which rounds up to 2,000,001.
  EXPECT_EQ(link.lockedUntil, ShareTime(microseconds(2'000'001)));
  EXPECT_FALSE(link.pausedUntil);
  EXPECT_FALSE(link.thumb);
  EXPECT_TRUE(link.isProtected);
  EXPECT_EQ(link.title, "");
  EXPECT_EQ(ShareLink::fromJson(Json{{"status", "expired"}}).status, ShareStatus::expired);
  // Cutting goes toward zero, so -3.7 becomes -3 and not -4.
  EXPECT_EQ(ShareLink::fromJson(Json{{"id", -3.7}}).id, -3);
  // A count too big for an integer is no count, never a failure.
  EXPECT_FALSE(ShareLink::fromJson(Json{{"count", 1e300}}).count);
}

TEST(ShareLinkTest, AWrongKindOrANumberOutOfRangeFailsTheWholeLink) {
  // Absent or null members have fallbacks, but a present one of the wrong kind throws. So does a
  // number beyond its range: -1e19 lies below the 64-bit minimum of about -9.22e18. The count is
  // more lenient, as the test above shows.
  const std::vector<Json> bad = {
      Json{{"id", "7"}},          Json{{"title", 5}},         Json{{"status", 1}},
      Json{{"expires_at", "x"}},  Json{{"id", 1e300}},        Json{{"views", -1e19}},
      Json{{"created_at", 1e300}}, Json{{"expires_at", -1e20}}, Json::array(),
  };
  for (const Json& value : bad) EXPECT_THROW(ShareLink::fromJson(value), FormatError) << value.dump();
}

}  // namespace
}  // namespace plimo
