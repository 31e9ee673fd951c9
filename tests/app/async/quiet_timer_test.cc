// The quiet timer runs its action once the typing paused, on virtual time.
#include "app/async/quiet_timer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/async/virtual_clock.h"

namespace plimo {
namespace {

using async::Millis;

TEST(QuietTimerTest, TypingEvery200MsFiresOnce300MsAfterTheLastKey) {
  async::VirtualClock clock;
  std::vector<int64_t> fired;
  std::unique_ptr<QuietTimer> timer;
  // The owner replaces the timer at every key, as the search fields do.
  for (int key = 0; key < 5; ++key) {
    if (timer) timer->cancel();
    timer = std::make_unique<QuietTimer>(clock, [&] { fired.push_back(clock.monotonicMs()); });
    clock.advance(Millis(200));
  }
  EXPECT_TRUE(fired.empty());
  clock.advance(Millis(99));
  EXPECT_TRUE(fired.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(fired, std::vector<int64_t>{800 + 300});
  clock.advance(Millis(5000));
  EXPECT_EQ(fired.size(), 1u);
}

TEST(QuietTimerTest, CancelBeforeTheExpiryStopsTheActionAfterItChangesNothing) {
  async::VirtualClock clock;
  int runs = 0;
  QuietTimer early(clock, [&] { ++runs; });
  early.cancel();
  early.cancel();
  clock.advance(Millis(1000));
  EXPECT_EQ(runs, 0);
  QuietTimer late(clock, [&] { ++runs; });
  clock.advance(Millis(300));
  late.cancel();
  EXPECT_EQ(runs, 1);
}

// A clock whose timers fire only when the test says, at whatever lateness it chooses: the busy loop.
class LateClock : public async::Clock {
 public:
  int64_t monotonicMs() const override { return now; }
  int64_t wallMs() const override { return now; }
  uint64_t schedule(Millis delay, std::function<void()> fire) override {
    timers[++_next] = {now + delay.count(), std::move(fire)};
    return _next;
  }
  void cancel(uint64_t id) override { timers.erase(id); }
  // Fires the only pending timer `late` ms after its due time.
  void fireLate(int64_t late) {
    ASSERT_EQ(timers.size(), 1u);
    auto [due, fire] = std::move(timers.begin()->second);
    timers.erase(timers.begin());
    now = due + late;
    fire();
  }
  int64_t now = 0;
  std::map<uint64_t, std::pair<int64_t, std::function<void()>>> timers;

 private:
  uint64_t _next = 0;
};

TEST(QuietTimerTest, ALateExpiryWaitsLongerAtMostThreeTimes) {
  struct Case {
    std::vector<int64_t> lateness;  // of each expiry until the action runs
    int64_t firedAt;
  };
  const std::vector<Case> cases = {
      {{40}, 340},                       // 40 ms late is not late
      {{50}, 350},                       // the limit itself is not late
      {{60, 0}, 300 + 60 + 100},         // late once: 100 ms more
      {{500, 500, 500, 500}, 300 + 500 + 3 * 600},  // busy loop: the fourth expiry runs it
  };
  for (const Case& c : cases) {
    LateClock clock;
    std::vector<int64_t> fired;
    QuietTimer timer(clock, [&] { fired.push_back(clock.now); });
    for (int64_t late : c.lateness) {
      EXPECT_TRUE(fired.empty());
      clock.fireLate(late);
    }
    EXPECT_EQ(fired, std::vector<int64_t>{c.firedAt}) << c.lateness.size();
    EXPECT_TRUE(clock.timers.empty());
  }
}

}  // namespace
}  // namespace plimo
