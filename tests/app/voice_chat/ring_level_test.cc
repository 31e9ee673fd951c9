/*
 * Checks a level that follows a dBFS source: its rounding to sixteenths, the limit on how often it
 * changes, and what enabling, disabling and disposal do to a waiting update. Time moves only when
 * a test advances the virtual clock, and change signals are counted, so a value that was skipped
 * can be told from one shown briefly.
 */
#include "app/voice_chat/ring_level.h"

#include "app/async/virtual_clock.h"

#include <gtest/gtest.h>

namespace plimo::voice_chat {
namespace {

using async::Millis;

TEST(RingLevel, QuantisesDbfsTo17Steps) {
  // The range -60 to -20 maps to 0 to 1 and is clamped outside it: -45 gives 15 / 40 = 0.375.
  const std::pair<double, double> cases[] = {
      {-40, 0.5}, {-45, 0.375}, {-61, 0}, {-60, 0}, {-10, 1}, {-20, 1}, {-100, 0},
      {-41.25, 0.5},   // 0.46875 * 16 = 7.5 rounds away from zero
      {-58.5, 0.0625}, {-58.8, 0},
  };
  for (const auto& [dbfs, level] : cases) EXPECT_EQ(RingLevel::quantized(dbfs), level) << dbfs;
}

class RingLevelTest : public ::testing::Test {
 protected:
  RingLevelTest() {
    ring.signalChanged().connect([this] { ++changes; });
  }
  async::VirtualClock clock;
  async::ObservableValue<double> source{-40.0};
  RingLevel ring{source, clock};
  int changes = 0;
};

TEST_F(RingLevelTest, StartsOffAtZeroAndShowsTheSourceAtOnceWhenEnabled) {
  EXPECT_FALSE(ring.enabled());
  source.set(-30);
  EXPECT_EQ(ring.value(), 0);
  ring.setEnabled(true);
  EXPECT_EQ(ring.value(), 0.75);
  EXPECT_EQ(changes, 1);
  ring.setEnabled(true);
  EXPECT_EQ(changes, 1) << "setting the same state does nothing";
}

TEST_F(RingLevelTest, ChangesAtMostEvery50MsAndSettlesOnTheLatestLevel) {
  ring.setEnabled(true);  // 0.5
  // These two fall inside the 50 ms after enabling and are never shown; only the -20 that is
  // current when the time is up gets through.
  source.set(-30);
  source.set(-35);
  clock.advance(Millis(49));
  EXPECT_EQ(ring.value(), 0.5);
  source.set(-20);
  clock.advance(Millis(1));
  EXPECT_EQ(ring.value(), 1);
  EXPECT_EQ(changes, 2);
  // Moving within one step arms nothing.
  source.set(-19);
  source.set(-5);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(Millis(200));
  EXPECT_EQ(changes, 2);
}

TEST_F(RingLevelTest, DisablingShowsZeroAtOnceAndDropsThePendingUpdate) {
  ring.setEnabled(true);
  source.set(-20);
  ring.setEnabled(false);
  EXPECT_EQ(ring.value(), 0);
  clock.advance(Millis(100));
  EXPECT_EQ(ring.value(), 0);
  source.set(-10);
  clock.advance(Millis(100));
  EXPECT_EQ(ring.value(), 0) << "no longer following";
  // One change for enabling at 0.5 and one for disabling; the level for -20 never appeared.
  EXPECT_EQ(changes, 2);
}

TEST_F(RingLevelTest, DisposeStopsEverything) {
  ring.setEnabled(true);
  source.set(-20);
  ring.dispose();
  clock.advance(Millis(100));
  // Disposal freezes the last value, whereas disabling would have set it to zero.
  EXPECT_EQ(ring.value(), 0.5);
  EXPECT_EQ(changes, 1);
  ring.setEnabled(false);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace plimo::voice_chat
