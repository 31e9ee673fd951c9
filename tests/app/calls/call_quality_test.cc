/*
 * Pins the cut-offs that turn round trip and loss into bars, and how added samples become one
 * report.
 */
#include "app/calls/call_quality.h"

#include <gtest/gtest.h>

namespace plimo::calls {
namespace {

TEST(CallQualityTest, BarsFollowRoundTripAndLoss) {
  struct Case {
    double rtt, loss;
    int bars;
  };
  // The worse figure decides: three bars need under 150 ms and under 2 % loss, two need under 300
  // ms and under 5 %.
  for (const Case& c : {Case{149, 1.9, 3}, Case{150, 0, 2}, Case{0, 2, 2}, Case{299, 4.9, 2}, Case{0, 5, 1},
                        Case{300, 0, 1}}) {
    EXPECT_EQ(qualityBars(c.rtt, c.loss), c.bars) << c.rtt << " " << c.loss;
  }
}

TEST(CallQualityTest, TheReportMapAveragesTheFullSamples) {
  QualityTally tally;
  EXPECT_EQ(tally.reportMap(false), std::nullopt);
  tally.add(Json{{"rtt_ms", 100}, {"loss_pct", 1.0}, {"jitter_ms", 10}, {"relay", 0}, {"tx_level", 1.7}});
  tally.add(Json{{"rtt_ms", 200}, {"loss_pct", 3.0}, {"jitter_ms", 20}, {"relay", 1}, {"tx_level", 0.12345}});
  tally.add(Json{{"relay", 0}});
  // A field absent from a sample counts as zero: loss is (1 + 3 + 0) / 3. One relayed sample is
  // enough for relay, and tx_level 1.7 is capped at 1.0.
  EXPECT_EQ(kit::dumpJson(*tally.reportMap(true)),
            R"({"rtt_ms":100.0,"loss_pct":1.3333333333333333,"jitter_ms":10.0,"relay":true,"codec":"red","tx_level":1.0})");
  EXPECT_EQ((*tally.reportMap(false))["codec"], "opus");
}

}  // namespace
}  // namespace plimo::calls
