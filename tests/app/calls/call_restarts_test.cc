// Keeping an answered call's media path on the virtual clock: ICE states, restarts on both sides,
// direct paths and the reconnecting cap.

#include <gtest/gtest.h>

#include "tests/app/calls/call_fakes.h"

namespace plimo::calls::testing {
namespace {

using std::chrono::milliseconds;

// Drives one controller with hand-written frames in place of a service. The helpers bring a call
// to active, then each test changes the fake peer's ICE state or statistics and moves the clock to
// the exact millisecond where something should happen.
class CallRestartTest : public ::testing::Test {
 public:
  // With the default of zero no time passes; it only lets work that is already due run, so its
  // results can be checked.
  void run(milliseconds d = milliseconds(0)) { clock.advance(d); }
  CallController& c() { return *side.controller; }
  void recv(Json frame) {
    c().onFrame(frame);
    run();
  }
  // An answered outgoing call; returns the chosen device's peer.
  FakePeer& callerCall(bool p2p = false) {
    // The controller makes up the call id itself, so the frames that follow read it back from
    // callId(). The call_ringing frame must name the device before call_answer picks it. The first
    // offer made here is the leading false in offerRestarts throughout these tests.
    side.connect(true);
    c().start(BotInfo::fromPerson(Json{{"id", 7}, {"username", "lan"}, {"name", "Lan"}}));
    run();
    recv(Json{{"type", "call_ringing"}, {"call_id", *c().callId()}, {"device_id", "B1"}});
    recv(Json{{"type", "call_answer"}, {"call_id", *c().callId()}, {"device_id", "B1"}, {"p2p", p2p}});
    EXPECT_EQ(c().phase(), CallPhase::active);
    return *side.engine.peers.back();
  }
  // An answered incoming call; returns the own leg's peer.
  FakePeer& calleeCall() {
    side.connect(true);
    recv(Json{{"type", "call_invite"}, {"call_id", "in1"}, {"from", Json{{"id", 9}, {"name", "Minh"}}}});
    // The caller's offer arrives while the call still rings, so it is there to be answered when
    // answer() is called.
    recv(Json{{"type", "call_sdp"}, {"call_id", "in1"}, {"sdp", Json{{"type", "offer"}, {"sdp", FakePeer("CA:11").sdp("offer")}}}});
    c().answer();
    run();
    recv(Json{{"type", "call_answered"}, {"call_id", "in1"}, {"p2p", false}});
    EXPECT_EQ(c().phase(), CallPhase::active);
    return *side.engine.peers.back();
  }
  // Settles the caller's outstanding offer. Until it arrives, that offer counts as pending and
  // holds back another restart.
  Json answerFrame() {
    return Json{{"type", "call_sdp"}, {"call_id", *c().callId()}, {"device_id", "B1"},
                {"sdp", Json{{"type", "answer"}, {"sdp", FakePeer("CA:22").sdp("answer")}}}};
  }

  ::plimo::testing::ContextScope scope;
  // side is built on clock, so clock must be declared first; members are destroyed in reverse
  // order, which lets side go while the clock still exists.
  async::VirtualClock clock;
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
};

TEST_F(CallRestartTest, ADisconnectLongerThanASecondRestartsIceOnce) {
  FakePeer& peer = callerCall();
  side.take();
  peer.iceState().emit("disconnected");
  // 900 ms is under the one-second grace, and the return to connected cancels the timer: the
  // further 2000 ms bring no restart.
  run(milliseconds(900));
  peer.iceState().emit("connected");
  run(milliseconds(2000));
  EXPECT_EQ(peer.offerRestarts, std::vector<bool>{false});
  EXPECT_EQ(c().phase(), CallPhase::active);

  peer.iceState().emit("disconnected");
  // The grace starts afresh with this second disconnect, so the 900 ms spent earlier are not added
  // to it.
  run(milliseconds(999));
  EXPECT_EQ(c().phase(), CallPhase::active);
  run(milliseconds(1));
  EXPECT_EQ(c().phase(), CallPhase::reconnecting);
  EXPECT_EQ(peer.offerRestarts, (std::vector<bool>{false, true}));
  // The configuration is set once, along with the restart. The call was answered with p2p false,
  // so the path stays limited to relays.
  ASSERT_EQ(peer.configs.size(), 1u);
  EXPECT_EQ(peer.configs[0]["iceTransportPolicy"], "relay");
  auto frames = side.take();
  ASSERT_EQ(typesOf(frames), std::vector<std::string>{"call_sdp"});
  EXPECT_EQ(frames[0]["device_id"], "B1");
  EXPECT_EQ(frames[0]["sdp"]["type"], "offer");
  peer.iceState().emit("disconnected");
  run(milliseconds(5000));
  EXPECT_EQ(peer.offerRestarts.size(), 2u);  // the pending restart is not queued again
  recv(answerFrame());
  peer.iceState().emit("connected");
  run();
  EXPECT_EQ(c().phase(), CallPhase::active);
}

TEST_F(CallRestartTest, TheCalleeAsksForARestartOfferAfterNewCredentials) {
  FakePeer& peer = calleeCall();
  side.take();
  // Unlike disconnected, failed has no grace period: the phase changes without the clock moving.
  peer.iceState().emit("failed");
  run();
  EXPECT_EQ(c().phase(), CallPhase::reconnecting);
  EXPECT_EQ(peer.configs.size(), 1u);
  // The callee makes no offer of its own. It takes its new configuration first and then asks the
  // caller, so offers come from one side only.
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_update"}, {"call_id", "in1"}, {"restart", true}}}));
  // The caller's restart offer is answered and the path comes back.
  recv(Json{{"type", "call_sdp"}, {"call_id", "in1"}, {"sdp", Json{{"type", "offer"}, {"sdp", FakePeer("CA:11").sdp("again")}}}});
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{"call_sdp"});
  peer.iceState().emit("completed");
  run();
  EXPECT_EQ(c().phase(), CallPhase::active);
}

TEST_F(CallRestartTest, TwentySecondsOfReconnectingEndTheCallOrWaitForTheSocket) {
  struct Case {
    std::string name;
    bool online;
    int64_t endsAtMs;  // after the path was lost
    std::vector<std::string> frames;
  };
  for (const Case& k : {Case{"socket up", true, 20000, {"call_end"}}, Case{"socket down", false, 40000, {}}}) {
    // The second pass finds the ended call of the first still in the controller, so it is
    // dismissed before a new one starts.
    c().dismiss();
    FakePeer& peer = callerCall();
    side.take();
    peer.iceState().emit("failed");
    run();
    // Drops the frames of the restart itself, so that the later check sees only what the end of
    // the call sends.
    side.take();
    if (!k.online) side.connect(false);
    // Stops one millisecond short of the limit, so the pair of checks fixes the end to the exact
    // millisecond: 20000 with the socket up, 40000 with it down.
    run(milliseconds(k.endsAtMs - 1));
    EXPECT_EQ(c().phase(), CallPhase::reconnecting) << k.name;
    run(milliseconds(1));
    EXPECT_EQ(c().phase(), CallPhase::ended) << k.name;
    EXPECT_EQ(c().endReason(), CallEndReason::failed) << k.name;
    auto frames = side.take();
    EXPECT_EQ(typesOf(frames), k.frames) << k.name;
    if (!frames.empty()) EXPECT_EQ(frames[0]["reason"], "failed");
    // The next pass needs the socket up and an empty frame list.
    side.connect(true);
    side.take();
  }
}

TEST_F(CallRestartTest, APathGivenUpWhileOfflineEndsAfterAnUnansweredResume) {
  FakePeer& peer = callerCall();
  std::string callId = *c().callId();
  peer.iceState().emit("failed");
  run();
  side.connect(false);
  // 25 s is past the 20 s cap for a connected socket but short of the 40 s cap without one, so the
  // call is still held when the socket returns.
  run(milliseconds(25000));
  side.connect(true);
  side.take();
  // The returning socket gives the call six more seconds to be taken up again. Nothing answers
  // here, so it fails at 6000 ms, and the end is the last frame sent.
  run(milliseconds(5999));
  EXPECT_EQ(c().phase(), CallPhase::reconnecting);
  run(milliseconds(1));
  EXPECT_EQ(c().endReason(), CallEndReason::failed);
  auto frames = side.take();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), (Json{{"type", "call_end"}, {"call_id", callId}, {"reason", "failed"}}));
}

TEST_F(CallRestartTest, ADirectPathAllowedAtTheAnswerIsNegotiatedAtOnce) {
  FakePeer& peer = callerCall(true);
  // The second offer needs no ICE trouble: p2p true in the answer is enough to renegotiate, this
  // time with the policy that admits direct paths.
  EXPECT_EQ(peer.offerRestarts, (std::vector<bool>{false, true}));
  ASSERT_EQ(peer.configs.size(), 1u);
  EXPECT_EQ(peer.configs[0]["iceTransportPolicy"], "all");
}

TEST_F(CallRestartTest, ARestartRequestDropsAPendingOfferTwoSecondsAfterItWasSent) {
  FakePeer& peer = callerCall(true);  // its restart offer now waits for an answer
  side.take();
  run(milliseconds(500));
  recv(Json{{"type", "call_update"}, {"call_id", *c().callId()}, {"restart", true}});
  // The two seconds run from the sending of the offer, not from the request: 500 + 1499 = 1999 ms
  // is still too early, and the next millisecond drops the old offer and sends a new one.
  run(milliseconds(1499));
  EXPECT_EQ(peer.offerRestarts.size(), 2u);
  run(milliseconds(1));
  EXPECT_EQ(peer.offerRestarts, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{"call_sdp"});
}

TEST_F(CallRestartTest, InboundAudioThatStopsRestartsUnlessThePeerIsMuted) {
  struct Case {
    bool peerMuted;
    size_t offers;
  };
  // The count of offers includes the first one, so 1 means that no restart took place. A muted
  // peer may send nothing, so silence from it is no sign of a lost path.
  for (const Case& k : {Case{true, 1}, Case{false, 2}}) {
    c().dismiss();
    side.engine.peers.clear();
    FakePeer& peer = callerCall();
    if (k.peerMuted) recv(Json{{"type", "call_update"}, {"call_id", *c().callId()}, {"muted", true}});
    peer.fullAnswer = Json{{"packets_in", 10}};
    // The count going from 10 to 60 shows that audio was flowing; holding at 60 afterwards is what
    // makes it look stopped.
    run(milliseconds(1000));
    peer.fullAnswer = Json{{"packets_in", 60}};
    run(milliseconds(1000));
    peer.fullAnswer = Json{{"packets_in", 60}};
    run(milliseconds(3000));
    EXPECT_EQ(peer.offerRestarts.size(), k.offers) << k.peerMuted;
    EXPECT_EQ(c().phase(), k.peerMuted ? CallPhase::active : CallPhase::reconnecting);
    if (!k.peerMuted) {
      // Packets above the count at the restart bring the call back.
      peer.fullAnswer = Json{{"packets_in", 61}};
      run(milliseconds(1000));
      EXPECT_EQ(c().phase(), CallPhase::active);
    }
    c().hangup();
    run();
  }
}

TEST_F(CallRestartTest, TheCalleesWishForRedundantAudioMakesTheCallerRenegotiate) {
  struct Case {
    bool fails;
    std::vector<bool> reds;
    size_t offers;
    std::string codec;
  };
  // When switching the peer fails there is nothing to renegotiate, so the offers stay at 1 and the
  // report names opus.
  for (const Case& k : {Case{false, {true}, 2, "red"}, Case{true, {true}, 1, "opus"}}) {
    c().dismiss();
    side.reports.clear();
    FakePeer& peer = callerCall();
    peer.redFails = k.fails;
    peer.fullAnswer = Json{{"rtt_ms", 50}, {"loss_pct", 0}};
    side.take();
    recv(Json{{"type", "call_update"}, {"call_id", *c().callId()}, {"red", true}});
    EXPECT_EQ(peer.reds, k.reds);
    EXPECT_EQ(peer.offerRestarts.size(), k.offers);
    // The switch made a new offer; it is answered here so that the next change does not meet a
    // pending one.
    if (!k.fails) recv(answerFrame());
    // After a failure no further change is tried in this call.
    recv(Json{{"type", "call_update"}, {"call_id", *c().callId()}, {"red", false}});
    EXPECT_EQ(peer.reds.size(), k.fails ? 1u : 2u);
    recv(Json{{"type", "call_update"}, {"call_id", *c().callId()}, {"red", true}});
    // Full samples come every two seconds, so this lets one in before the hangup. The report's
    // quality is dereferenced below and needs a sample to exist.
    run(milliseconds(2000));
    c().hangup();
    run();
    ASSERT_EQ(side.reports.size(), 1u);
    EXPECT_EQ((*side.reports[0].quality)["codec"], k.codec);
  }
}

TEST_F(CallRestartTest, FiveSecondsOfHeavyLossMakeTheCalleeAskForRedundantAudio) {
  FakePeer& peer = calleeCall();
  side.take();
  peer.fullAnswer = Json{{"rtt_ms", 50}, {"loss_pct", 6}};
  run(milliseconds(6000));  // full samples at 2, 4 and 6 s: the run began at 2 s
  EXPECT_EQ(side.take(), std::vector<Json>{});
  // At 6 s the run was only 4 s long. The sample at 8 s makes it 6 s, the first to reach the five
  // seconds needed.
  run(milliseconds(2000));
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_update"}, {"call_id", "in1"}, {"red", true}}}));
  // The callee switches its own sending as well as asking the other side.
  EXPECT_EQ(peer.reds, std::vector<bool>{true});
  // A sample between 2 and 5 % ends both runs; 30 s under 2 % take the wish back.
  peer.fullAnswer = Json{{"rtt_ms", 50}, {"loss_pct", 3}};
  run(milliseconds(2000));
  peer.fullAnswer = Json{{"rtt_ms", 50}, {"loss_pct", 0}};
  run(milliseconds(30000));
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{"call_alive"});
  // The sample at 10 s had 3 % loss, so the low run starts with the one at 12 s. At 40 s it is 28
  // s long, and the sample at 42 s completes the 30 s.
  run(milliseconds(2000));
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_update"}, {"call_id", "in1"}, {"red", false}}}));
}

}  // namespace
}  // namespace plimo::calls::testing
