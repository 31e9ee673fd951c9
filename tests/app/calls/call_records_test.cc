/*
 * Pins the small rules that call frames and ids are read by: which words count as end reasons,
 * which phases are live, what ids look like, and how times in a frame become durations and
 * instants. The readers do not throw on bad input; an unknown reason becomes failed, and an
 * unusable time becomes nullopt.
 */
#include "app/calls/call_records.h"

#include <gtest/gtest.h>

#include "app/calls/frame_time.h"

namespace plimo::calls {
namespace {

TEST(CallRecordsTest, EndReasonsReadOnlyTheirExactWords) {
  struct Case {
    std::optional<std::string_view> text;
    CallEndReason reason;
  };
  // Matching is exact, so a capital letter or a trailing space already gives failed, as does no
  // text at all.
  for (const Case& c : {Case{"hangup", CallEndReason::hangup}, Case{"decline", CallEndReason::decline},
                        Case{"busy", CallEndReason::busy}, Case{"timeout", CallEndReason::timeout},
                        Case{"cancel", CallEndReason::cancel}, Case{"unreachable", CallEndReason::unreachable},
                        Case{"Busy", CallEndReason::failed}, Case{"busy ", CallEndReason::failed},
                        Case{std::nullopt, CallEndReason::failed}}) {
    EXPECT_EQ(parseReason(c.text), c.reason) << (c.text ? *c.text : "none");
    // Holds for failed too: whatever its name is, reading it back must give failed again.
    EXPECT_EQ(parseReason(reasonName(c.reason)), c.reason);
  }
}

TEST(CallRecordsTest, OnlyIdleAndEndedAreNotLive) {
  EXPECT_FALSE(isLive(CallPhase::idle));
  EXPECT_FALSE(isLive(CallPhase::ended));
  for (CallPhase p : {CallPhase::outgoing, CallPhase::ringingOut, CallPhase::incoming, CallPhase::connecting,
                      CallPhase::active, CallPhase::reconnecting}) {
    EXPECT_TRUE(isLive(p));
  }
}

TEST(CallRecordsTest, NewIdsHaveTheirAlphabetsAndAreAccepted) {
  // The ids differ from call to call, so many are drawn to make a stray character likely to show
  // up.
  for (int i = 0; i < 200; ++i) {
    std::string call = newCallId();
    ASSERT_EQ(call.size(), 32u);
    EXPECT_EQ(call.find_first_not_of("0123456789abcdef"), std::string::npos) << call;
    std::string device = newCallDeviceId();
    ASSERT_EQ(device.size(), 24u);
    // New ids leave out the underscore and hyphen, although isCallDeviceId accepts both.
    EXPECT_EQ(device.find_first_of("_-"), std::string::npos) << device;
    EXPECT_TRUE(isCallDeviceId(device));
  }
  EXPECT_NE(newCallId(), newCallId());
}

TEST(CallRecordsTest, DeviceIdShapeIsChecked) {
  EXPECT_FALSE(isCallDeviceId("abcdefg"));
  EXPECT_TRUE(isCallDeviceId("abcdefgh"));
  EXPECT_FALSE(isCallDeviceId("abcd.efgh"));
  EXPECT_FALSE(isCallDeviceId("abcd efgh"));
  // The longest accepted id: 38 + 2 = 40 characters. The shortest has 8.
  EXPECT_TRUE(isCallDeviceId(std::string(38, 'x') + "_-"));
  EXPECT_FALSE(isCallDeviceId(std::string(41, 'x')));
}

TEST(FrameTimeTest, LifetimesAreFiniteRoundedAndBounded) {
  using std::chrono::seconds;
  struct Case {
    Json value;
    std::optional<seconds> expected;
  };
  const seconds max{3600};
  // Rounding goes to the nearest second, 29.5 to 30, and negatives become 0. Above the maximum
  // there is no clamping: 3601 gives nullopt.
  for (const Case& c : {Case{30, seconds(30)}, Case{29.5, seconds(30)}, Case{-4, seconds(0)},
                        Case{-0.4, seconds(0)}, Case{3600, seconds(3600)}, Case{3601, std::nullopt},
                        Case{1e308, std::nullopt}, Case{"30", std::nullopt}, Case{nullptr, std::nullopt},
                        Case{Json::object(), std::nullopt}}) {
    EXPECT_EQ(frameSeconds(&c.value, max), c.expected) << c.value.dump();
  }
  // Comparisons with NaN are false, so a range check alone may not catch it.
  Json nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(frameSeconds(&nan, max), std::nullopt);
  Json inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(frameSeconds(&inf, max), std::nullopt);
  EXPECT_EQ(frameSeconds(nullptr, max), std::nullopt);
}

TEST(FrameTimeTest, MomentsAreRoundedToTheMillisecondAndBounded) {
  Json fraction = 1.25;
  // The frame carries seconds: 1.25 becomes 1250 ms.
  EXPECT_EQ(frameInstant(&fraction), instantFromMs(1250));
  Json huge = 1e300;
  EXPECT_EQ(frameInstant(&huge), std::nullopt);
  Json text = "1";
  EXPECT_EQ(frameInstant(&text), std::nullopt);
}

}  // namespace
}  // namespace plimo::calls
