// The call controller's quality sampling on the virtual clock: the level it shows, the report it
// sends when the call ends, and the rating card that may hold the report back.

#include <gtest/gtest.h>

#include "tests/app/calls/call_fakes.h"

namespace plimo::calls::testing {
namespace {

using std::chrono::milliseconds;

class CallSamplingTest : public ::testing::Test {
 public:
  // An answered outgoing call whose chosen peer is returned.
  FakePeer& activeCall() {
    // Has no effect when the socket is already up, so activeCall() can be used for several calls
    // in one test.
    side.connect(true);
    c().start(BotInfo::fromPerson(Json{{"id", 7}, {"username", "lan"}, {"name", "Lan"}}));
    // Lets the start run its course before the call is answered; the second zero advance does the
    // same for the answer.
    clock.advance(milliseconds(0));
    c().onFrame(Json{{"type", "call_answer"}, {"call_id", *c().callId()}, {"device_id", "B1"}, {"p2p", false}});
    clock.advance(milliseconds(0));
    EXPECT_EQ(c().phase(), CallPhase::active);
    return *side.engine.peers.at(0);
  }
  CallController& c() { return *side.controller; }

  ::plimo::testing::ContextScope scope;
  async::VirtualClock clock;
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
};

TEST_F(CallSamplingTest, FullSamplesOnEvenSecondsSetTheLevelAndTheReport) {
  FakePeer& peer = activeCall();
  struct Step {
    double rtt, loss;
    int bars;
  };
  double packets = 100;
  // The worse of the two values decides the level. 149 ms with 1.9 % still gives 3 bars, 150 ms
  // gives 2 even without loss, and 5 % loss gives 1 despite a round trip of 10 ms.
  for (const Step& s : {Step{149, 1.9, 3}, Step{150, 0, 2}, Step{299, 4.9, 2}, Step{10, 5, 1}}) {
    packets += 50;
    peer.fullAnswer = Json{{"rtt_ms", s.rtt}, {"loss_pct", s.loss}, {"jitter_ms", 4}, {"relay", 1}, {"packets_in", packets}};
    // Two seconds bring one light and one full sample, so the four steps add up to four of each.
    clock.advance(milliseconds(2000));
    EXPECT_EQ(c().bars(), s.bars) << s.rtt << " " << s.loss;
  }
  EXPECT_EQ(peer.fullStats, 4);
  EXPECT_EQ(peer.lightStats, 4);
  // quality() is the latest sample alone, not an average: jitter 4, loss 5, relayed, round trip
  // 10.
  EXPECT_EQ(c().quality(), (CallController::QualitySample{4, 5, true, 10}));
  c().hangup();
  clock.advance(milliseconds(0));
  ASSERT_EQ(side.reports.size(), 1u);
  // The report holds averages over the full samples: (149 + 150 + 299 + 10) / 4 = 152 and (1.9 + 0
  // + 4.9 + 5) / 4 = 2.95. The numeric relay value has become a boolean.
  EXPECT_EQ(kit::dumpJson(*side.reports[0].quality),
            R"({"rtt_ms":152.0,"loss_pct":2.95,"jitter_ms":4.0,"relay":true,"codec":"opus"})");
  EXPECT_EQ(side.reports[0].rating, std::nullopt);
}

TEST_F(CallSamplingTest, ACallEndedBeforeItsFirstFullSampleSendsNoReport) {
  FakePeer& peer = activeCall();
  // Just short of the first full sample, which is due at two seconds.
  clock.advance(milliseconds(1900));
  c().hangup();
  // Time goes on after the end to show that sampling has stopped and no late report follows.
  clock.advance(milliseconds(5000));
  EXPECT_EQ(peer.fullStats, 0);
  EXPECT_LE(peer.lightStats, 1);
  EXPECT_EQ(c().bars(), 0);
  EXPECT_TRUE(side.reports.empty());
}

TEST_F(CallSamplingTest, TheRatingCardHoldsTheReportUntilItIsAnsweredOrTimesOut) {
  struct Case {
    std::string name;
    std::function<void(CallSamplingTest&)> answer;
    std::optional<int64_t> rating;
  };
  // Each way of closing the card releases the one report held back. Only the stars put a rating in
  // it; 120 seconds of waiting or the start of another call send it without one.
  const Case cases[] = {
      {"stars", [](CallSamplingTest& t) { t.c().rate(4); }, 4},
      {"left alone", [](CallSamplingTest& t) { t.clock.advance(milliseconds(120000)); }, std::nullopt},
      {"a new call", [](CallSamplingTest& t) { t.activeCall(); }, std::nullopt},
  };
  // Makes the draw come out in favour of the card, which the fixture's default does not.
  side.draw = 0;
  for (const Case& k : cases) {
    c().dismiss();
    // Cleared after dismiss(), so only reports from this round are counted.
    side.reports.clear();
    FakePeer& peer = activeCall();
    peer.fullAnswer = Json{{"rtt_ms", 80}, {"loss_pct", 0}, {"jitter_ms", 2}, {"relay", 0}};
    // One second over the minute that a call must exceed for the card to be offered.
    clock.advance(milliseconds(61000));
    // Kept now, because in the last case a new call takes its place and the report must still name
    // the old one.
    std::string callId = *c().callId();
    c().hangup();
    clock.advance(milliseconds(0));
    EXPECT_TRUE(c().ratingOpen()) << k.name;
    EXPECT_TRUE(side.reports.empty()) << k.name;
    k.answer(*this);
    clock.advance(milliseconds(0));
    EXPECT_FALSE(c().ratingOpen()) << k.name;
    ASSERT_EQ(side.reports.size(), 1u) << k.name;
    EXPECT_EQ(side.reports[0].callId, callId) << k.name;
    EXPECT_EQ(side.reports[0].rating, k.rating) << k.name;
    EXPECT_TRUE(side.reports[0].quality) << k.name;
    // Ends the call that the last case leaves running, so the next dismiss() finds it over.
    c().hangup();
    clock.advance(milliseconds(0));
  }
  // A call of a minute or less is never offered the card.
  c().dismiss();
  side.reports.clear();
  activeCall();
  // Exactly 60 seconds is still too short, so the limit itself is excluded.
  clock.advance(milliseconds(60000));
  c().hangup();
  clock.advance(milliseconds(0));
  EXPECT_FALSE(c().ratingOpen());
}

}  // namespace
}  // namespace plimo::calls::testing
