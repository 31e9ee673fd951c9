/*
 * Drives a PacedBeat from a virtual clock and checks, to the millisecond, when its loops, second
 * and minute clocks, clock callbacks, deferred callbacks and one-shot travels run. They share one
 * beat: a listener, a clock callback or a deferral arms a timer, the virtual clock fires it, and
 * loops read their phase from common beat time, so tests count pending timers as well as calls.
 * Order matters, since work is planned from the moment it is added. Hiding the window or leaving
 * the foreground stops the timers, and the return decides what is caught up.
 */
#include "app/controls/paced_loop.h"
#include "app/controls/paced_travel.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/controls/second_clock.h"

namespace plimo {
namespace {

using std::chrono::milliseconds;

// A beat of its own on a virtual clock.
class Beat : public ::testing::Test {
 protected:
  void advance(int64_t ms) { _clock.advance(milliseconds(ms)); }
  int64_t now() const { return _clock.monotonicMs(); }

  // Declared before the beat, which is built on it, so it is also destroyed after it.
  async::VirtualClock _clock;
  PacedBeat _beat{_clock};
};

struct Beats {
  std::vector<int64_t> at;  // virtual ms of each notification
  std::vector<double> phases;
};

// The listener keeps references to all three arguments, so no beat may reach it once one of them
// is gone.
PacedLoop::ListenerId record(PacedLoop& loop, Beats& beats, const async::Clock& clock) {
  return loop.addListener([&loop, &beats, &clock] {
    beats.at.push_back(clock.monotonicMs());
    beats.phases.push_back(loop.value());
  });
}

TEST_F(Beat, OneLiveLoopBeatsEvery50Milliseconds) {
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  Beats beats;
  EXPECT_FALSE(_beat.timerArmed()) << "not live before a listener";
  record(loop, beats, _clock);
  EXPECT_TRUE(_beat.timerArmed());
  advance(1000);
  ASSERT_EQ(beats.at.size(), 20u);
  for (size_t i = 0; i < beats.at.size(); ++i) {
    EXPECT_EQ(beats.at[i], 50 * static_cast<int64_t>(i + 1));
    // Phase is beat time over period: 50 ms of 1000 ms adds 0.05 a beat, and the 20th beat, at
    // 1000 ms, wraps to 0.
    EXPECT_NEAR(beats.phases[i], (i + 1 == 20) ? 0.0 : 0.05 * static_cast<double>(i + 1), 1e-9) << i;
  }
  EXPECT_EQ(_clock.pendingTimers(), 1u) << "one timer for the whole beat";
}

TEST_F(Beat, LoopsOfEqualPeriodRunInStep) {
  PacedLoop first(Micros(600'000), {}, _beat);
  PacedLoop second(Micros(600'000), {}, _beat);
  Beats a, b;
  record(first, a, _clock);
  advance(120);
  // Joining 120 ms late gives no offset: phase comes from the beat's common time, not from when a
  // listener was added.
  record(second, b, _clock);
  advance(200);
  EXPECT_EQ(_clock.pendingTimers(), 1u);
  EXPECT_DOUBLE_EQ(first.value(), second.value());
  EXPECT_EQ(a.at.back(), b.at.back());
}

// A beat step is 0.05 / 1.3, about 0.038 of a turn. From 131 ms beats fall every 50 ms until 1131
// ms, phase 0.87; 1181 ms would be phase 0.908, inside the end range, so the next one comes at
// 1431 ms, just past 0.1 of the following turn.
TEST_F(Beat, StillRangesAreSkipped) {
  // The pin bar sweep: 1300 ms, still at both ends of its turn.
  PacedLoop loop(Micros(1'300'000), {{0.0, 0.1}, {0.9, 1.0}}, _beat);
  Beats beats;
  record(loop, beats, _clock);
  advance(3 * 1300);
  ASSERT_GE(beats.at.size(), 40u);
  // The first beat comes just after the phase leaves the first still range, not at 50 ms.
  EXPECT_EQ(beats.at.front(), 131);
  int jumps = 0;
  for (size_t i = 0; i < beats.at.size(); ++i) {
    EXPECT_FALSE(loop.isStill(beats.phases[i])) << "a beat inside a still range, " << i;
    EXPECT_GT(beats.phases[i], 0.1);
    if (i == 0 || beats.at[i] - beats.at[i - 1] == 50) continue;
    // The beat that would have fallen into the end range is planned just after 0.1 of the next turn.
    ++jumps;
    EXPECT_GE(beats.phases[i - 1] + 0.05 / 1.3, 0.9) << i;
    EXPECT_LT(beats.phases[i], 0.1 + 0.05 / 1.3) << i;
  }
  EXPECT_GE(jumps, 2);
}

TEST_F(Beat, FromInsideAStillRangeTheNextBeatIsAfterIt) {
  PacedLoop sweep(Micros(1'300'000), {{0.0, 0.1}, {0.9, 1.0}}, _beat);
  PacedLoop mover(Micros(1'300'000), {}, _beat);
  auto moving = mover.addListener([] {});  // keeps beats coming every 50 ms
  Beats beats;
  record(sweep, beats, _clock);
  // The mover's beat at 1200 ms puts the sweep at phase 0.923 and still notifies it, so a loop
  // hears of the beat on which it comes to rest.
  advance(1200);
  ASSERT_FALSE(beats.phases.empty());
  EXPECT_GT(beats.phases.back(), 0.9) << "entered the end range at 1200 ms";
  const size_t seen = beats.at.size();
  mover.removeListener(moving);
  // 1430 ms is 130 ms into the second turn, phase 0.1 exactly, and the end of a still range
  // belongs to it; the next millisecond is the first outside.
  advance(230);  // up to 1430 ms: the sweep stays still, no beat reaches it
  EXPECT_EQ(beats.at.size(), seen);
  advance(1);
  ASSERT_EQ(beats.at.size(), seen + 1);
  EXPECT_EQ(beats.at.back(), 1431);
  EXPECT_GT(beats.phases.back(), 0.1);
  EXPECT_LT(beats.phases.back(), 0.1 + 0.05 / 1.3);
}

TEST_F(Beat, AStillLoopIsNotNotifiedWhileOthersMove) {
  PacedLoop mover(Micros(1'000'000), {}, _beat);
  // Beats at 50 to 500 ms are phases 0.05 to 0.5, all inside the range including its end. Starting
  // at rest, the loop gets no notice of entering either.
  PacedLoop resting(Micros(1'000'000), {{0.0, 0.5}}, _beat);
  Beats moving, rest;
  record(mover, moving, _clock);
  record(resting, rest, _clock);
  advance(500);
  EXPECT_EQ(moving.at.size(), 10u);
  EXPECT_TRUE(rest.at.empty());
  advance(50);
  ASSERT_EQ(rest.at.size(), 1u);
  EXPECT_NEAR(rest.phases[0], 0.55, 1e-9);
}

TEST_F(Beat, NoListenerLeavesNoTimerArmed) {
  PacedLoop loop(Micros(800'000), {}, _beat);
  auto id = loop.addListener([] {});
  advance(120);
  EXPECT_TRUE(_beat.timerArmed());
  loop.removeListener(id);
  EXPECT_FALSE(_beat.timerArmed());
  EXPECT_EQ(_clock.pendingTimers(), 0u);
  EXPECT_EQ(_beat.liveLoops(), 0u);

  // Beat time stood still while nothing was live (the 20 ms already waited at 120 ms count): the loop
  // resumes where it stopped.
  advance(5000);
  Beats beats;
  // Only 120 ms ran before the stop, so 50 ms more makes 170 of 800 ms, phase 0.2125; the 5000 ms
  // pause adds nothing.
  record(loop, beats, _clock);
  advance(50);
  ASSERT_EQ(beats.phases.size(), 1u);
  EXPECT_NEAR(beats.phases[0], (120 + 50) / 800.0, 1e-9);
}

TEST_F(Beat, ADisposedLoopLeavesTheBeat) {
  auto loop = std::make_unique<PacedLoop>(Micros(800'000), std::vector<StillRange>{}, _beat);
  loop->addListener([] {});
  EXPECT_TRUE(_beat.timerArmed());
  loop.reset();
  EXPECT_FALSE(_beat.timerArmed());
  EXPECT_EQ(_beat.liveLoops(), 0u);
}

TEST_F(Beat, AHiddenWindowStopsEveryTimerAndBothClocks) {
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  loop.addListener([] {});
  int seconds = 0, minutes = 0, clockCalls = 0;
  _beat.second().addListener([&] { ++seconds; });
  _beat.minute().addListener([&] { ++minutes; });
  PacedCallback everySecond([&] { ++clockCalls; });
  _beat.addClockListener(everySecond);
  advance(2000);
  EXPECT_EQ(seconds, 2);
  EXPECT_EQ(clockCalls, 2);

  _beat.setWindowVisible(false);
  EXPECT_FALSE(_beat.timerArmed());
  EXPECT_FALSE(_beat.second().ticking());
  EXPECT_FALSE(_beat.minute().ticking());
  EXPECT_EQ(_clock.pendingTimers(), 0u);
  const double phase = loop.value();
  advance(120'000);
  EXPECT_EQ(seconds, 2);
  EXPECT_EQ(minutes, 0);
  EXPECT_EQ(loop.value(), phase);

  // Showing the window restarts them and tells both clocks' listeners at once.
  _beat.setWindowVisible(true);
  EXPECT_TRUE(_beat.timerArmed());
  EXPECT_TRUE(_beat.second().ticking());
  EXPECT_TRUE(_beat.minute().ticking());
  // One catch-up call per clock, not 120 for the hidden seconds; the minute clock gets its first
  // although just 2 s had passed in view.
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(minutes, 1);
  advance(50);
  EXPECT_NE(loop.value(), phase);
}

// Added at 300 ms, the callback is due at 1300, 2300 and so on. The window is hidden from 1500 to
// 7000 ms, and the five calls missed from 2300 to 6300 collapse into one at 7050, the first beat
// after showing.
TEST_F(Beat, AClockCallbackMissedWhileHiddenRunsOnceThenKeepsItsGrid) {
  std::vector<int64_t> calls;
  PacedCallback callback([&] { calls.push_back(now()); });
  advance(300);  // the clock watch starts when the callback is added
  _beat.addClockListener(callback);
  _beat.addClockListener(callback);  // already registered: nothing
  advance(1000);
  EXPECT_EQ(calls, std::vector<int64_t>({1300}));

  advance(200);
  _beat.setWindowVisible(false);
  advance(5500);
  EXPECT_EQ(calls.size(), 1u);
  _beat.setWindowVisible(true);  // at 7000 ms
  advance(40);
  EXPECT_EQ(calls.size(), 1u);
  advance(10);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], 7050) << "once, within 50 ms of showing";
  advance(2000);
  EXPECT_EQ(calls, std::vector<int64_t>({1300, 7050, 7300, 8300})) << "back on the old one-second grid";

  _beat.removeClockListener(callback);
  _beat.removeClockListener(callback);  // not registered: nothing
  EXPECT_FALSE(_beat.timerArmed());
}

TEST_F(Beat, ClockCallbacksRideOnTheBeat) {
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  loop.addListener([] {});
  std::vector<int64_t> calls;
  PacedCallback callback([&] { calls.push_back(now()); });
  advance(20);
  _beat.addClockListener(callback);  // due at 1020 ms; the beats fall at 1000 and 1050
  advance(1100);
  EXPECT_EQ(calls, std::vector<int64_t>({1050}));
  EXPECT_EQ(_clock.pendingTimers(), 1u);
}

TEST_F(Beat, DeferWithoutKeepBeatRunsAtOnceWhenNoBeatIsNear) {
  int runs = 0;
  PacedCallback callback([&] { ++runs; });
  _beat.defer(callback, false);
  EXPECT_EQ(runs, 1) << "before defer returns";
  EXPECT_FALSE(_beat.timerArmed());

  PacedLoop loop(Micros(1'000'000), {}, _beat);
  loop.addListener([] {});
  advance(10);
  // At 10 ms the next beat, at 50 ms, is 40 ms off, so the call is recorded; 39 + 1 ms then lands
  // exactly on it.
  _beat.defer(callback, false);
  EXPECT_EQ(runs, 1) << "a beat is due within 50 ms";
  advance(39);
  EXPECT_EQ(runs, 1);
  advance(1);
  EXPECT_EQ(runs, 2) << "runs on that beat";
}

TEST_F(Beat, DeferringTwiceRunsOnceAndKeepsTheKeepBeatFlag) {
  int runs = 0;
  PacedCallback callback([&] { ++runs; });
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  auto id = loop.addListener([] {});
  // The three calls make one entry whose flag is set if one of them asked for it: a later false
  // does not clear an earlier true. The flag buys one extra beat at 100 ms with nothing left to
  // run.
  _beat.defer(callback, true);
  _beat.defer(callback, false);
  _beat.defer(callback, true);
  loop.removeListener(id);  // the deferred callback alone keeps the beat
  EXPECT_TRUE(_beat.timerArmed());
  advance(50);
  EXPECT_EQ(runs, 1);
  // Its keep-beat flag plans one more beat 50 ms later, then the beat sleeps.
  EXPECT_TRUE(_beat.timerArmed());
  advance(50);
  EXPECT_FALSE(_beat.timerArmed());
  EXPECT_EQ(runs, 1);

  int other = 0;
  PacedCallback sticky([&] { ++other; });
  PacedLoop loop2(Micros(1'000'000), {}, _beat);
  auto id2 = loop2.addListener([] {});
  _beat.defer(sticky, false);  // a beat is near: recorded without the flag
  _beat.defer(sticky, true);   // now flagged
  _beat.defer(sticky, false);  // stays flagged
  loop2.removeListener(id2);
  advance(50);
  EXPECT_EQ(other, 1);
  EXPECT_TRUE(_beat.timerArmed()) << "the flag kept the beat for one more turn";
}

TEST_F(Beat, CancelledAndDestroyedCallbacksNeverRun) {
  int runs = 0;
  PacedCallback cancelled([&] { ++runs; });
  // Left out, the keep-beat argument makes defer record the callback even with no loop live; run
  // at once, it would already have counted 1.
  _beat.defer(cancelled);
  _beat.cancel(cancelled);
  EXPECT_FALSE(_beat.timerArmed());
  {
    // Going out of scope must withdraw it from both the deferred callbacks and the clock
    // callbacks, or the beat would later call a dead object.
    PacedCallback gone([&] { ++runs; });
    _beat.defer(gone);
    _beat.addClockListener(gone);
  }
  EXPECT_FALSE(_beat.timerArmed());
  advance(3000);
  EXPECT_EQ(runs, 0);
}

TEST_F(Beat, DeferredCallbacksWaitForTheForeground) {
  int runs = 0;
  PacedCallback callback([&] { ++runs; });
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  loop.addListener([] {});  // makes the life-cycle watcher exist
  _beat.setLifecycle(AppLifecycle::hidden);
  EXPECT_FALSE(_beat.foreground());
  EXPECT_FALSE(_beat.timerArmed());
  // This would run at once in the foreground, since no beat is planned; in the background it is
  // recorded instead.
  _beat.defer(callback, false);
  advance(1000);
  EXPECT_EQ(runs, 0);
  _beat.setLifecycle(AppLifecycle::resumed);
  advance(50);
  EXPECT_EQ(runs, 1) << "on the first beat after returning";
}

TEST_F(Beat, InactiveIsForegroundButPausedIsNot) {
  const std::pair<AppLifecycle, bool> cases[] = {
      {AppLifecycle::unknown, true}, {AppLifecycle::resumed, true},  {AppLifecycle::inactive, true},
      {AppLifecycle::hidden, false}, {AppLifecycle::paused, false},  {AppLifecycle::detached, false},
  };
  for (const auto& [state, foreground] : cases) {
    _beat.setLifecycle(state);
    EXPECT_EQ(_beat.foreground(), foreground);
  }
  // Foreground needs both conditions, a life cycle state that counts and a visible window, so
  // resumed alone is not enough.
  _beat.setLifecycle(AppLifecycle::resumed);
  _beat.setWindowVisible(false);
  EXPECT_FALSE(_beat.foreground());
}

TEST_F(Beat, ResumingNotifiesTheMinuteClockAtOnceButNotTheSecondClock) {
  int seconds = 0, minutes = 0;
  _beat.second().addListener([&] { ++seconds; });
  _beat.minute().addListener([&] { ++minutes; });
  EXPECT_EQ(seconds + minutes, 0) << "adding a listener does not tick";
  advance(60'000);
  EXPECT_EQ(seconds, 60);
  EXPECT_EQ(minutes, 1);

  _beat.setLifecycle(AppLifecycle::paused);
  EXPECT_FALSE(_beat.second().ticking());
  EXPECT_FALSE(_beat.minute().ticking());
  advance(10'000);
  // Unlike showing a hidden window, a change of life cycle alone calls only the minute listeners
  // at once; the second clock waits a full period from here.
  _beat.setLifecycle(AppLifecycle::resumed);
  EXPECT_EQ(seconds, 60);
  EXPECT_EQ(minutes, 2);
  // Periods count from the restart.
  advance(999);
  EXPECT_EQ(seconds, 60);
  advance(1);
  EXPECT_EQ(seconds, 61);
}

TEST_F(Beat, AWindowBackFromMinimisedTellsBothClocksAtOnce) {
  // Minimised and restored as the desktop integration reports it: visibility and life together.
  int seconds = 0, minutes = 0;
  _beat.second().addListener([&] { ++seconds; });
  _beat.minute().addListener([&] { ++minutes; });
  _beat.reportWindow(true, lifecycleSteps(WindowLife::focused));
  advance(1000);
  ASSERT_TRUE(_beat.second().ticking());

  _beat.reportWindow(false, lifecycleSteps(WindowLife::hidden));
  EXPECT_FALSE(_beat.second().ticking());
  EXPECT_FALSE(_beat.minute().ticking());
  const int hiddenAt = seconds;
  advance(90'000);
  EXPECT_EQ(seconds, hiddenAt) << "nothing ticks while minimised";

  struct Case {
    WindowLife life;
    bool secondTicks;
  };
  // A visible window without focus ticks like a focused one. Hiding at the end of each round makes
  // the next report a real return, so both counters rise by one again.
  for (const Case& c : {Case{WindowLife::focused, true}, Case{WindowLife::unfocused, true}}) {
    const int s0 = seconds, m0 = minutes;
    _beat.reportWindow(true, lifecycleSteps(c.life));
    EXPECT_EQ(seconds, s0 + 1) << static_cast<int>(c.life) << ": the second labels are right at once";
    EXPECT_EQ(minutes, m0 + 1) << static_cast<int>(c.life) << ": the minute labels are right at once";
    EXPECT_EQ(_beat.second().ticking(), c.secondTicks);
    _beat.reportWindow(false, lifecycleSteps(WindowLife::hidden));
  }
}

TEST_F(Beat, ATickerStopsWithItsLastListener) {
  int ticks = 0;
  auto a = _beat.second().addListener([&] { ++ticks; });
  auto b = _beat.second().addListener([&] { ++ticks; });
  advance(1000);
  EXPECT_EQ(ticks, 2);
  _beat.second().removeListener(a);
  EXPECT_TRUE(_beat.second().ticking());
  _beat.second().removeListener(b);
  EXPECT_FALSE(_beat.second().ticking());
  EXPECT_EQ(_clock.pendingTimers(), 0u);
}

// Beats at 50, 100, 150 and 200 ms count 1 to 4: the counting listener is reached even on the beat
// where a deferred callback or another listener throws, and the next beat is planned all the same.
TEST_F(Beat, AFailingCallbackStillLeavesTheBeatScheduled) {
  PacedLoop loop(Micros(1'000'000), {}, _beat);
  int beats = 0;
  loop.addListener([&] { ++beats; });
  PacedCallback failing([] { throw std::runtime_error("broken redraw"); });
  _beat.defer(failing);
  advance(50);  // the error is logged, not thrown out of the main loop
  EXPECT_EQ(beats, 1);
  EXPECT_TRUE(_beat.timerArmed());
  advance(50);
  EXPECT_EQ(beats, 2);

  auto id = loop.addListener([] { throw std::runtime_error("broken listener"); });
  advance(50);
  EXPECT_TRUE(_beat.timerArmed());
  loop.removeListener(id);
  advance(50);
  EXPECT_EQ(beats, 4);
}

TEST_F(Beat, AFailingTickerListenerDoesNotStopTheTicker) {
  int calls = 0;
  _beat.second().addListener([&] {
    ++calls;
    throw std::runtime_error("broken label");
  });
  advance(3000);  // each failure is logged, none escapes the loop
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(_beat.second().ticking());
}

TEST_F(Beat, ChangesMadeDuringATickTakeEffectAfterIt) {
  PacedLoop first(Micros(1'000'000), {}, _beat);
  auto second = std::make_unique<PacedLoop>(Micros(1'000'000), std::vector<StillRange>{}, _beat);
  auto third = std::make_unique<PacedLoop>(Micros(1'000'000), std::vector<StillRange>{}, _beat);
  int secondBeats = 0, thirdBeats = 0, deferredRuns = 0;
  PacedCallback deferred([&] { ++deferredRuns; });
  bool once = true;
  // The changes happen in the first loop's turn of the beat at 50 ms. The third loop must be
  // dropped unvisited, the second waits until 100 ms, and the deferred callback still makes this
  // beat, because callbacks run after the loops.
  first.addListener([&] {
    if (!once) return;
    once = false;
    third.reset();                          // destroyed before its turn in this tick
    second->addListener([&] { ++secondBeats; });
    _beat.defer(deferred, false);           // recorded: a tick is running
  });
  third->addListener([&] { ++thirdBeats; });
  advance(50);
  EXPECT_EQ(thirdBeats, 0);
  EXPECT_EQ(secondBeats, 0) << "joined after this beat's loops were taken";
  EXPECT_EQ(deferredRuns, 1) << "deferred while the loops stepped: runs with this beat's callbacks";
  advance(50);
  EXPECT_EQ(secondBeats, 1);
  EXPECT_EQ(deferredRuns, 1);
  EXPECT_EQ(_beat.liveLoops(), 2u);
}

// A tick that is not a beat (a clock callback between beats) may leave a callback deferred for the
// beat; when the next beat is far off, because the only loop rests in a long still range, the beat is
// brought forward instead of making the callback wait for the loop.
TEST_F(Beat, ACallbackDeferredBetweenBeatsDoesNotWaitForAFarBeat) {
  // The loop rests from 200 to 9800 ms of its 10 s turn, so no beat of its own is near when the
  // clock callback runs at 1000 ms.
  PacedLoop loop(Micros(10'000'000), {{0.02, 0.98}}, _beat);
  loop.addListener([] {});
  std::vector<int64_t> runs;
  PacedCallback deferred([&] { runs.push_back(now()); });
  PacedCallback second([&] { _beat.defer(deferred, true); });
  _beat.addClockListener(second);  // every whole second, between the loop's beats
  advance(1000);
  ASSERT_TRUE(runs.empty());
  advance(60);
  EXPECT_EQ(runs, std::vector<int64_t>({1050})) << "one beat after the clock callback, not at 9.8 s";
}

TEST_F(Beat, ALoopMayBeDestroyedByItsOwnListener) {
  auto loop = std::make_unique<PacedLoop>(Micros(1'000'000), std::vector<StillRange>{}, _beat);
  int calls = 0;
  // The second listener must not run after this one has destroyed the loop, so the walk over the
  // listeners has to notice that its owner is gone. The count therefore stays at 1.
  loop->addListener([&] {
    ++calls;
    loop.reset();
  });
  loop->addListener([&] { ++calls; });
  advance(100);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(_beat.timerArmed());
}

// A phase is time divided by the period, so a period of zero is refused at construction.
TEST(PacedLoopShape, RejectsANonPositivePeriod) {
  async::VirtualClock clock;
  PacedBeat beat(clock);
  EXPECT_THROW(PacedLoop(Micros(0), {}, beat), std::invalid_argument);
}

// ---- One-shot travels on the beat ----------------------------------------------------------------

// A travel over 200 ms on a beat of its own, recording each value applied with its virtual time.
class Travel : public Beat {
 protected:
  // Declared before the travel, whose callback writes here, so it outlives it. The travel is given
  // only the clock and finds the beat through it.
  std::vector<std::pair<int64_t, double>> applied;
  std::unique_ptr<PacedTravel> travel = std::make_unique<PacedTravel>(
      _clock, milliseconds(200), 0.0, [this](double value) { applied.emplace_back(_clock.monotonicMs(), value); });
};

TEST_F(Travel, StepsOnEachBeatArrivesAfterItsDurationAndLetsTheBeatSleep) {
  const int64_t start = _clock.monotonicMs();
  travel->travelTo(1);
  EXPECT_TRUE(travel->running());
  EXPECT_TRUE(applied.empty()) << "nothing moves before the first beat";
  advance(200);
  const std::vector<std::pair<int64_t, double>> expected = {
      {start + 50, 0.25}, {start + 100, 0.5}, {start + 150, 0.75}, {start + 200, 1.0}};
  EXPECT_EQ(applied, expected);
  EXPECT_FALSE(travel->running());
  advance(100);
  EXPECT_EQ(applied.size(), expected.size()) << "an arrived travel asks for no more beats";
  EXPECT_FALSE(_beat.timerArmed()) << "nor keeps the beat awake";
}

TEST_F(Travel, ANewTargetMidWayStartsFromTheValueShown) {
  travel->travelTo(1);
  advance(100);
  ASSERT_DOUBLE_EQ(travel->value(), 0.5);
  // The way back takes the full 200 ms again although only half the distance is left: 0.5 falls by
  // 0.125 a beat, through 0.25 at 100 ms.
  travel->travelTo(0);
  EXPECT_DOUBLE_EQ(travel->value(), 0.5) << "no jump when turning back";
  advance(100);
  EXPECT_DOUBLE_EQ(travel->value(), 0.25);
  advance(100);
  EXPECT_DOUBLE_EQ(travel->value(), 0.0);
  EXPECT_FALSE(travel->running());
}

TEST_F(Travel, WithoutABeatOnItsClockItJumps) {
  // No PacedBeat was built on this clock, so nothing could step the travel; the target is applied
  // within travelTo, with no time advanced.
  async::VirtualClock other;
  std::vector<double> values;
  PacedTravel alone(other, milliseconds(200), 0.0, [&](double value) { values.push_back(value); });
  alone.travelTo(1);
  EXPECT_EQ(values, std::vector<double>{1.0});
  EXPECT_FALSE(alone.running());
}

TEST_F(Travel, DestroyedMidWayItLeavesNothingOnTheBeat) {
  travel->travelTo(1);
  advance(50);
  const size_t before = applied.size();
  // Destroyed after one step, at 0.25, its callback must not run for the remaining three, and the
  // beat loses its only user.
  travel.reset();
  advance(200);
  EXPECT_EQ(applied.size(), before);
  EXPECT_FALSE(_beat.timerArmed());
}

}  // namespace
}  // namespace plimo
