// The audio settings' level meter: cells lit per level and the peak mark that holds for a second.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/voice/audio_meter.h"

namespace plimo::voice {
namespace {

// Levels run through meterLit alone, then through a MeterHold whose calls build on one another.
// The expected values fit a straight scale from -60 to 0 rounded to the nearest cell: -59 gives
// 0.47 and lights none, -58 gives 0.93 and lights one.
TEST(AudioMeterTest, LevelsLightTheirShareOfTwentyEightCells) {
  struct Case {
    double dbfs;
    int lit;
  };
  for (const Case& c : std::vector<Case>{{-90, 0}, {-60, 0}, {-59, 0}, {-58, 1}, {-30, 14}, {0, 28}, {6, 28}}) {
    EXPECT_EQ(meterLit(c.dbfs), c.lit) << c.dbfs;
  }
  EXPECT_EQ(meterLit(-std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(meterLit(std::nan("")), std::nullopt);
}

TEST(AudioMeterTest, PeakRisesAtOnceAndFallsOnlyASecondAfterItWasSet) {
  MeterHold hold;
  EXPECT_EQ(hold.take(-30, 0), std::make_pair(14, 14));
  EXPECT_EQ(hold.take(0, 100'000), std::make_pair(28, 28)) << "a louder level moves the mark at once";
  EXPECT_EQ(hold.take(-30, 600'000), std::make_pair(14, 28)) << "the mark holds";
  // A level that is not finite keeps the last 14 lit cells and leaves the mark alone.
  EXPECT_EQ(hold.take(std::numeric_limits<double>::infinity(), 700'000), std::make_pair(14, 28));
  // Exactly 1'000'000 after the mark was set at 100'000 already counts as a second.
  EXPECT_EQ(hold.take(-45, 1'100'000), std::make_pair(7, 7)) << "a second on, the mark comes down";
}

}  // namespace
}  // namespace plimo::voice
