/*
 * Checks which tone sounds on each change of phase, and when, by recording what the player is
 * asked to do on a virtual clock. The fixture passes phase changes to CallTones, which makes its
 * player through a factory; the player writes time-stamped lines to a shared log that the tests
 * empty and compare. A play lasts a set length, so loops, overlaps and the end of a cue can be
 * followed to the millisecond. The last test covers how long an ended call stays on screen.
 */
#include "app/calls/call_tones.h"

#include <gtest/gtest.h>

#include "app/async/sleep.h"
#include "app/async/virtual_clock.h"
#include "tests/support/context_scope.h"

namespace plimo::calls {
namespace {

using std::chrono::milliseconds;

const char* name(CallTone tone) {
  switch (tone) {
    case CallTone::ring: return "ring";
    case CallTone::incoming: return "incoming";
    case CallTone::connected: return "connected";
    case CallTone::ended: return "ended";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can warn
  // when a tone is added and not named here.
  return "";
}

// Records each play with its time; a play takes `length` on the virtual clock.
class RecordingPlayer : public TonePlayer {
 public:
  RecordingPlayer(async::VirtualClock& clock, std::vector<std::string>& log) : _clock(clock), _log(log) {}
  async::Task<void> play(CallTone tone) override {
    _log.push_back(std::to_string(_clock.monotonicMs()) + " " + name(tone));
    co_await async::sleepFor(_clock, length);
  }
  async::Task<void> stop() override {
    _log.push_back(std::to_string(_clock.monotonicMs()) + " stop");
    co_return;
  }
  async::Task<void> dispose() override {
    _log.push_back(std::to_string(_clock.monotonicMs()) + " dispose");
    co_return;
  }
  // Read when a play begins, and it stands for how long the tone sounds.
  milliseconds length{500};

 private:
  async::VirtualClock& _clock;
  std::vector<std::string>& _log;
};

class CallTonesTest : public ::testing::Test {
 protected:
  void run(milliseconds d = milliseconds(0)) { clock.advance(d); }
  // Each change carries the phase and id of the one before, so tests must go through here for the
  // chain to stay right. last and lastId are updated after the call, which still needs the old
  // values.
  void to(CallPhase phase, std::optional<std::string> id = "c1", bool elsewhere = false) {
    tones.onPhase({.previous = last, .previousId = lastId, .phase = phase, .id = id, .takenElsewhere = elsewhere});
    last = phase;
    lastId = id;
    run();
  }
  // Empties the log as well, so each check sees only what was added since the one before.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  // The plays still sounding end on the virtual clock, so none of them is left waiting.
  void TearDown() override {
    // The loop has to stop first, or it would go on starting new plays during the minute that
    // follows.
    tones.stopLoop();
    run(milliseconds(60000));
  }

  testing::ContextScope scope;
  async::VirtualClock clock;
  std::vector<std::string> log;
  int made = 0;
  milliseconds length{500};
  // The factory uses clock, log, made and length, so they are declared before tones and outlive
  // it. length is copied when a player is made; a test must set it before the first tone.
  CallTones tones{clock, [this] {
                    ++made;
                    auto player = std::make_shared<RecordingPlayer>(clock, log);
                    player->length = length;
                    return player;
                  }};
  CallPhase last = CallPhase::idle;
  std::optional<std::string> lastId;
};

TEST_F(CallTonesTest, OneRingLoopRunsAcrossOutgoingAndRingingOutAtItsPeriod) {
  const int64_t t0 = clock.monotonicMs();
  to(CallPhase::outgoing);
  run(milliseconds(1000));
  to(CallPhase::ringingOut);
  run(milliseconds(2100));
  const auto at = [&](int64_t ms, const char* what) { return std::to_string(t0 + ms) + " " + what; };
  // The change to ringingOut at 1000 ms does not restart the loop: the next ring still comes at
  // 1500, not at 2500.
  EXPECT_EQ(take(), (std::vector<std::string>{at(0, "ring"), at(1500, "ring"), at(3000, "ring")}));
  EXPECT_EQ(tones.looping(), CallTone::ring);
  to(CallPhase::connecting);
  EXPECT_EQ(take(), std::vector<std::string>{at(3100, "stop")});
  run(milliseconds(5000));
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(made, 1);
}

TEST_F(CallTonesTest, APlayLongerThanThePeriodStartsTheNextRightAfterIt) {
  length = milliseconds(2600);
  const int64_t t0 = clock.monotonicMs();
  to(CallPhase::incoming);
  run(milliseconds(5300));
  // The second play waits for the first to end at 2600 ms, so plays neither overlap nor leave a
  // gap.
  EXPECT_EQ(take(), (std::vector<std::string>{std::to_string(t0) + " incoming", std::to_string(t0 + 2600) + " incoming",
                                              std::to_string(t0 + 5200) + " incoming"}));
}

TEST_F(CallTonesTest, ConnectedCueOnceAndNotAfterAReconnectOfTheSameCall) {
  int haptics = 0;
  tones.setHaptic([&] { ++haptics; });
  to(CallPhase::connecting);
  to(CallPhase::active);
  // Longer than the 500 ms cue, so it has ended before the next change.
  run(milliseconds(600));
  to(CallPhase::reconnecting);
  to(CallPhase::active);
  run(milliseconds(600));
  std::vector<std::string> plays;
  // Cuts off the time stamp, leaving the tone's name to compare.
  for (const std::string& line : take()) plays.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(plays, std::vector<std::string>{"connected"});
  EXPECT_EQ(haptics, 1);
}

TEST_F(CallTonesTest, EndedCuePlaysOutBeforeThePlayerGoesAndNotWhenTakenElsewhere) {
  to(CallPhase::active);
  run(milliseconds(600));
  take();
  to(CallPhase::ended);
  to(CallPhase::idle);
  // The player is let go at once on idle, yet its dispose is logged only after the 500 ms of the
  // ended cue, so the cue is not cut short.
  EXPECT_TRUE(tones.hasPlayer() == false);
  std::vector<std::string> lines = take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ended"), std::string::npos);
  run(milliseconds(500));
  lines = take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("dispose"), std::string::npos);

  to(CallPhase::incoming, "c2");
  take();
  to(CallPhase::ended, "c2", true);
  // A stop of the ringing may be logged here, so only the ended cue is ruled out.
  for (const std::string& line : take()) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

TEST_F(CallTonesTest, NoToneWhenThePlatformOwnsTheAudio) {
  tones.setAllowed(false);
  to(CallPhase::outgoing);
  to(CallPhase::active);
  to(CallPhase::ended);
  run(milliseconds(3000));
  EXPECT_TRUE(take().empty());
  // Not even a player is made, so the platform's audio is left alone.
  EXPECT_EQ(made, 0);
}

TEST(CallCloseDelayTest, PlainEndsCloseSoonOthersLater) {
  struct Case {
    const char* what;
    CallPhase phase;
    bool answered;
    std::optional<CallEndReason> reason;
    bool code, elsewhere, rating, mic;
    std::optional<int64_t> ms;
  };
  // 1500 ms needs an answered call ended by hangup, with no code and not taken elsewhere; other
  // ends stay for 4000 ms so the text can be read. An open rating or microphone help gives no
  // delay at all, and so does a call that has not ended.
  for (const Case& c : {
           Case{"talked and hung up", CallPhase::ended, true, CallEndReason::hangup, false, false, false, false, 1500},
           Case{"never active", CallPhase::ended, false, CallEndReason::timeout, false, false, false, false, 4000},
           Case{"failed after talking", CallPhase::ended, true, CallEndReason::failed, false, false, false, false, 4000},
           Case{"refused with a code", CallPhase::ended, true, CallEndReason::hangup, true, false, false, false, 4000},
           Case{"taken elsewhere", CallPhase::ended, true, CallEndReason::hangup, false, true, false, false, 4000},
           Case{"rating open", CallPhase::ended, true, CallEndReason::hangup, false, false, true, false, std::nullopt},
           Case{"mic help", CallPhase::ended, false, CallEndReason::failed, false, false, false, true, std::nullopt},
           Case{"still active", CallPhase::active, true, std::nullopt, false, false, false, false, std::nullopt},
       }) {
    const std::optional<async::Millis> delay =
        callCloseDelay(c.phase, c.answered, c.reason, c.code, c.elsewhere, c.rating, c.mic);
    EXPECT_EQ(delay ? std::optional<int64_t>(delay->count()) : std::nullopt, c.ms) << c.what;
  }
}

}  // namespace
}  // namespace plimo::calls
