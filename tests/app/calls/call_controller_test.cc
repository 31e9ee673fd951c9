/*
 * Drives a call controller through whole calls by feeding it server frames and user actions, then
 * comparing the frames it sends, its phase and its end reason. CallSide holds the controller with
 * a fake media engine, native log and connection, all on one virtual clock. Work started by a
 * frame or an action goes on when the clock is advanced, even by zero, so a run() follows before
 * results are read. side.take() hands out the sent frames and empties the list, so each check
 * covers what was sent since the last take. Tests that loop over cases reuse the controller and
 * dismiss the previous call first.
 */
#include "app/calls/call_controller.h"

#include <gtest/gtest.h>

#include "app/calls/place_call.h"
#include "app/calls/verify_emoji.h"
#include "tests/app/calls/call_fakes.h"

namespace plimo::calls::testing {
namespace {

using std::chrono::milliseconds;

// The JSON form in which a person arrives in an invite; id 7 gets the username "u7".
Json person(int64_t id, const std::string& name) {
  return Json{{"id", id}, {"username", "u" + std::to_string(id)}, {"name", name}, {"avatar", ""}};
}

// Built from the same JSON as an invite's sender, so placed and incoming calls use one person
// format. The name is "Lan" whatever the id.
BotInfo profile(int64_t id) { return BotInfo::fromPerson(person(id, "Lan")); }

class CallControllerTest : public ::testing::Test {
 public:
  // Zero is useful too: it lets work that is already due go ahead without moving any time limit.
  void run(milliseconds d = milliseconds(0)) { clock.advance(d); }
  // onFrame may leave work for the clock, so the frame's effects are complete only after the run.
  void recv(Json frame) {
    side.controller->onFrame(frame);
    run();
  }
  CallController& c() { return *side.controller; }
  // The id outlives the end of a call, so tests can still read it in the ended phase; it is empty
  // when there is no call.
  std::string id() { return c().callId().value_or(""); }

  // Places a call to person 7 with the socket up; leaves the invite taken.
  void place() {
    // The socket has to be up first, or the invite would be held back until a connect.
    side.connect(true);
    c().start(profile(7));
    run();
    // A failed ASSERT in a helper leaves the helper, not the test. The take also removes the
    // invite, so callers start from an empty list.
    ASSERT_EQ(typesOf(side.take()), std::vector<std::string>{"call_invite"});
  }
  // An invite from person 9 rings here.
  void ring(const std::string& callId = "c0ffee", Json expires = 45) {
    // The call_ringing reply is not taken here and turns up in the caller's next take().
    side.connect(true);
    recv(Json{{"type", "call_invite"}, {"call_id", callId}, {"from", person(9, "Minh")}, {"expires_in", expires}});
  }
  // The offer carries the fingerprint CA:11, which the emoji check of an answered incoming call
  // relies on.
  Json offerFrame(const std::string& callId = "c0ffee") {
    return Json{{"type", "call_sdp"}, {"call_id", callId}, {"device_id", "X"},
                {"sdp", Json{{"type", "offer"}, {"sdp", FakePeer("CA:11").sdp("offer")}}}};
  }

  ::plimo::testing::ContextScope scope;
  // Declared before `side`, which is built on it and so has to be destroyed first.
  async::VirtualClock clock;
  // "0A:0B" is the start of this side's fingerprints. The engine's peers add their index, giving
  // "0A:0B:0" for the first and "0A:0B:1" for the second.
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
};

// Each ringing device gets its own peer and offer, so peers[0] belongs to B1 and peers[1] to B2
// throughout. B2 answers, which must close the first peer and attach the microphone to the second
// alone.
TEST_F(CallControllerTest, ACallToTwoRingingDevicesSettlesOnTheOneThatAnswers) {
  place();
  EXPECT_EQ(c().phase(), CallPhase::outgoing);
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B2"}});
  EXPECT_EQ(c().phase(), CallPhase::ringingOut);
  auto offers = side.take();
  ASSERT_EQ(offers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(offers[i]["type"], "call_sdp");
    EXPECT_EQ(offers[i]["call_id"], id());
    // An offer is addressed to the device that rang; the index stands for the order of the ringing
    // reports.
    EXPECT_EQ(offers[i]["device_id"], i == 0 ? "B1" : "B2");
    EXPECT_EQ(offers[i]["sdp"]["type"], "offer");
  }
  ASSERT_EQ(side.engine.peers.size(), 2u);
  // Every peer starts relay-only, with the ticket's servers.
  EXPECT_EQ(side.engine.configs[0]["iceTransportPolicy"], "relay");
  EXPECT_EQ(side.engine.configs[0]["iceServers"][0]["urls"], "turn:127.0.0.1:3478");

  Json candidate{{"candidate", "candidate:1 1 udp 1 10.0.0.1 5000 typ relay"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
  // A local candidate belongs to one connection, so it has to go out with the device id of that
  // peer.
  side.engine.peers[0]->candidates().emit(candidate);
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_ice"}, {"call_id", id()}, {"device_id", "B1"},
                                                 {"candidate", candidate}}}));
  // A second ringing report within 2 s makes no new offer.
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  EXPECT_TRUE(side.take().empty());

  // Both devices return an SDP answer while still ringing. Different fingerprints make it visible
  // which connection the emoji come from.
  FakePeer b1("CA:11"), b2("CA:22");
  recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"}, {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
  recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B2"}, {"sdp", Json{{"type", "answer"}, {"sdp", b2.sdp("answer")}}}});
  EXPECT_FALSE(c().emoji());  // nobody has answered yet
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B2"}, {"p2p", false}});
  EXPECT_EQ(c().phase(), CallPhase::active);
  EXPECT_EQ(side.engine.peers[0]->closed, 1);
  EXPECT_EQ(side.engine.peers[1]->closed, 0);
  EXPECT_EQ(side.engine.peers[1]->attached, 1);
  ASSERT_TRUE(c().emoji());
  // The caller's fingerprint goes first and the callee's second, so both ends compute the same
  // emoji. Here this side calls, and its second peer has "0A:0B:1"; when it is called, its own
  // fingerprint moves to second place.
  EXPECT_EQ(*c().emoji(), verifyEmoji("0A:0B:1", "CA:22"));
  EXPECT_EQ(side.native.log.back(), "connected " + id());

  // Candidates for the dropped device go nowhere; the call keeps alive every 30 s.
  recv(Json{{"type", "call_ice"}, {"call_id", id()}, {"device_id", "B1"}, {"candidate", candidate}});
  EXPECT_TRUE(side.engine.peers[0]->added.empty());
  run(milliseconds(30000));
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_alive"}, {"call_id", id()}, {"device_id", "OWNDEVICE1"}}}));
}

// The reason sent and the reason kept here can differ: a caller who gives up before the answer
// sends "hangup" but ends locally as cancel.
TEST_F(CallControllerTest, HangupEndsWithTheReasonOfItsPhase) {
  struct Case {
    std::string name;
    std::function<void(CallControllerTest&)> setUp;
    std::string sent;
    CallEndReason reason;
  };
  const Case cases[] = {
      {"caller before the answer", [](CallControllerTest& t) { t.place(); }, "hangup", CallEndReason::cancel},
      {"callee ringing", [](CallControllerTest& t) { t.ring("ringing"); }, "decline", CallEndReason::decline},
      {"callee connecting",
       [](CallControllerTest& t) {
         t.ring("connecting");
         // Answering without an offer leaves the call connecting. From then on a hangup is sent as
         // "hangup", no longer as "decline".
         t.c().answer();
         t.run();
       },
       "hangup", CallEndReason::hangup},
      {"answered",
       [](CallControllerTest& t) {
         t.place();
         t.recv(Json{{"type", "call_answer"}, {"call_id", t.id()}, {"device_id", "B1"}, {"p2p", false}});
       },
       "hangup", CallEndReason::hangup},
  };
  for (const Case& k : cases) {
    c().dismiss();
    k.setUp(*this);
    // Read before the hangup, as the sent frame and the native log are both compared with it.
    std::string callId = id();
    side.take();
    c().hangup();
    run();
    EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", callId}, {"reason", k.sent}}})) << k.name;
    EXPECT_EQ(c().phase(), CallPhase::ended) << k.name;
    EXPECT_EQ(c().endReason(), k.reason) << k.name;
    // The trailing "local" marks an end made on this device; a call taken on another device is
    // logged without it.
    EXPECT_EQ(side.native.log.back(), "ended " + callId + " " + std::string(reasonName(k.reason)) + " local") << k.name;
  }
}

TEST_F(CallControllerTest, AnInviteMadeOfflineGoesOutAtTheNextConnectOrFailsAfterTenSeconds) {
  struct Case {
    // nullopt means that the socket does not come up at all.
    std::optional<int64_t> connectAtMs;
    std::vector<std::string> frames;
    CallPhase phase;
  };
  for (const Case& k : {Case{5000, {"call_invite"}, CallPhase::outgoing}, Case{std::nullopt, {}, CallPhase::ended}}) {
    c().dismiss();
    side.connect(false);
    c().start(profile(7));
    run();
    EXPECT_TRUE(side.take().empty());
    if (k.connectAtMs) {
      run(milliseconds(*k.connectAtMs));
      side.connect(true);
    }
    // Brings both cases to 10000 ms after the start: 5000 + 5000 with a connect, 0 + 10000
    // without. The connected call is still outgoing then, so sending the invite has lifted the
    // offline limit.
    run(milliseconds(10000 - k.connectAtMs.value_or(0)));
    auto frames = side.take();
    EXPECT_EQ(typesOf(frames), k.frames);
    if (!frames.empty()) {
      EXPECT_EQ(frames[0], (Json{{"type", "call_invite"}, {"call_id", id()}, {"peer_id", 7}, {"video", false},
                                 {"device_id", "OWNDEVICE1"}}));
    }
    EXPECT_EQ(c().phase(), k.phase);
    if (!k.connectAtMs) {
      EXPECT_EQ(c().endReason(), CallEndReason::failed);
      EXPECT_EQ(c().endCode(), "offline");
    }
    // Leaves no live call for the next round, whichever way this one went; the take below drops
    // its frames.
    c().hangup();
    run();
    side.take();
  }
}

// The limit is expires_in plus 5 s of grace: 30 gives 35000 ms. A missing value, a text or the
// huge 1e300 falls back to 45 s, hence 50000 ms. With -5 the sum is 0, and the call is over as
// soon as ring() returns.
TEST_F(CallControllerTest, AnIncomingCallRingsForItsLifetimeAndGrace) {
  struct Case {
    Json expires;
    int64_t ringsOutAtMs;
  };
  for (const Case& k : {Case{30, 35000}, Case{Json(), 50000}, Case{"soon", 50000}, Case{1e300, 50000},
                        Case{-5, 0}}) {
    c().dismiss();
    // The dumped value makes a separate call id for each case.
    std::string callId = "call" + kit::dumpJson(k.expires);
    ring(callId, k.expires);
    EXPECT_EQ(c().callId(), callId);
    if (k.ringsOutAtMs > 0) {
      EXPECT_EQ(c().phase(), CallPhase::incoming) << k.expires;
      // A repeated invite for the ringing call does not move the limit.
      run(milliseconds(k.ringsOutAtMs - 1000));
      // Its 600 s would push the end far out if the limit were set anew. The 999 ms and 1 ms steps
      // then show that the call still ends exactly on time.
      recv(Json{{"type", "call_invite"}, {"call_id", callId}, {"from", person(9, "Minh")}, {"expires_in", 600}});
      run(milliseconds(999));
      EXPECT_EQ(c().phase(), CallPhase::incoming) << k.expires;
      run(milliseconds(1));
    }
    EXPECT_EQ(c().phase(), CallPhase::ended) << k.expires;
    EXPECT_EQ(c().endReason(), CallEndReason::timeout) << k.expires;
    side.take();
  }
}

TEST_F(CallControllerTest, RingingIsSentWithTwoRepeatsUntilAnOfferArrives) {
  ring();
  // Longer than all the repeats take, so the count of three is final: the first frame and two
  // more.
  run(milliseconds(10000));
  auto frames = side.take();
  ASSERT_EQ(frames.size(), 3u);
  for (const Json& f : frames) {
    EXPECT_EQ(f, (Json{{"type", "call_ringing"}, {"call_id", "c0ffee"}, {"device_id", "OWNDEVICE1"}}));
  }
  c().hangup();
  run();
  side.take();
  // The ended call has not been dismissed, and the new invite still rings: an ended call does not
  // hold the line.
  ring("second");
  recv(offerFrame("second"));
  run(milliseconds(10000));
  // The offer stops the repeats, leaving the first call_ringing and the SDP answer to the offer.
  EXPECT_EQ(typesOf(side.take()), (std::vector<std::string>{"call_ringing", "call_sdp"}));
}

// The refusal names the other call's id and is sent without touching the own call, which stays
// outgoing.
TEST_F(CallControllerTest, AThirdPersonsInviteDuringACallGetsBusy) {
  place();
  std::string own = id();
  recv(Json{{"type", "call_invite"}, {"call_id", "other"}, {"from", person(12, "Hoa")}});
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", "other"}, {"reason", "busy"}}}));
  EXPECT_EQ(c().callId(), own);
  EXPECT_EQ(c().phase(), CallPhase::outgoing);
  // A late copy of that invite is not refused twice.
  recv(Json{{"type", "call_invite"}, {"call_id", "other"}, {"from", person(12, "Hoa")}});
  EXPECT_TRUE(side.take().empty());
}

TEST_F(CallControllerTest, AnsweringTwiceActsOnce) {
  ring();
  recv(offerFrame());
  auto frames = side.take();
  // The SDP answer goes out as soon as the offer arrives, while the call is still ringing. Picking
  // up then adds just the microphone and the call_answer frame.
  ASSERT_EQ(typesOf(frames), (std::vector<std::string>{"call_ringing", "call_sdp"}));
  EXPECT_EQ(frames[1]["sdp"]["type"], "answer");
  EXPECT_EQ(frames[1]["device_id"], "OWNDEVICE1");
  c().answer();
  // Called before the first answer has had a run, so the second must be stopped while the first is
  // still under way.
  c().answer();
  run();
  EXPECT_EQ(side.engine.micsOpened, 1);
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_answer"}, {"call_id", "c0ffee"},
                                                 {"device_id", "OWNDEVICE1"}, {"device_label", "Linux"}}}));
  // The call becomes active when the server confirms with call_answered, not when the user picks
  // up.
  EXPECT_EQ(c().phase(), CallPhase::connecting);
  EXPECT_EQ(side.engine.peers[0]->attached, 1);
  recv(Json{{"type", "call_answered"}, {"call_id", "c0ffee"}, {"p2p", false}});
  EXPECT_EQ(c().phase(), CallPhase::active);
  ASSERT_TRUE(c().emoji());
  // This side is the callee, so the caller's fingerprint CA:11 comes first and its own second.
  EXPECT_EQ(*c().emoji(), verifyEmoji("CA:11", "0A:0B:0"));
}

TEST_F(CallControllerTest, AnAnswerBeforeAnyOfferWaitsTenSecondsForOne) {
  ring();
  c().answer();
  run(milliseconds(9999));
  EXPECT_EQ(c().phase(), CallPhase::connecting);
  // Arrives at 9999 ms, one before the limit. Ringing was repeated in the meantime because no
  // offer had come, and call_answer waits until the SDP answer is out.
  recv(offerFrame());
  EXPECT_EQ(typesOf(side.take()),
            (std::vector<std::string>{"call_ringing", "call_ringing", "call_ringing", "call_sdp", "call_answer"}));

  c().hangup();
  run();
  c().dismiss();
  side.take();
  ring("late");
  c().answer();
  // The full ten seconds without an offer end the call as failed, and this time the caller is told
  // with call_end.
  run(milliseconds(10000));
  EXPECT_EQ(c().endReason(), CallEndReason::failed);
  EXPECT_EQ(typesOf(side.take()), (std::vector<std::string>{"call_ringing", "call_ringing", "call_ringing", "call_end"}));
}

// A label that is missing or not a string becomes an empty string. That still tells "taken
// elsewhere" from nullopt, the value when the call was not taken on another device.
TEST_F(CallControllerTest, CallTakenElsewhereEndsWithTheOtherDevicesLabel) {
  struct Case {
    Json label;
    std::string expected;
  };
  for (const Case& k : {Case{"Phone", "Phone"}, Case{Json(), ""}, Case{7, ""}}) {
    c().dismiss();
    ring("taken" + kit::dumpJson(k.label));
    // Answered here but not yet confirmed by the server, so another device can still win the call.
    c().answer();
    run();
    Json frame{{"type", "call_taken"}, {"call_id", id()}};
    if (!k.label.is_null()) frame["device_label"] = k.label;
    std::string callId = id();
    side.take();
    recv(frame);
    EXPECT_EQ(c().phase(), CallPhase::ended);
    EXPECT_EQ(c().endReason(), CallEndReason::hangup);
    EXPECT_EQ(c().elsewhereLabel(), k.expected);
    EXPECT_EQ(side.native.log.back(), "ended " + callId + " answeredElsewhere");
    // The server already knows who took the call, so no call_end is sent; one could end it for the
    // other device.
    EXPECT_TRUE(side.take().empty());
  }
}

// Either a call_end for the call or a "calls" frame naming it settles the wait. Without one it
// settles at 1000 ms, so leaving the program cannot hang on a silent server.
TEST_F(CallControllerTest, TheExitWaitEndsOnTheConfirmationOrAfterOneSecond) {
  // With no call there is nothing to wait for. The exit is then taken back, because no call can be
  // placed while exiting.
  EXPECT_FALSE(c().hangupBeforeExit());
  c().cancelExit();
  struct Case {
    std::optional<Json> confirmation;  // with the call id filled in
    int64_t doneAtMs;
  };
  for (const Case& k : {Case{Json{{"type", "call_end"}, {"reason", "hangup"}}, 10},
                        Case{Json{{"type", "calls"}, {"missed", 0}}, 10}, Case{std::nullopt, 1000}}) {
    c().dismiss();
    place();
    std::string callId = id();
    auto wait = c().hangupBeforeExit();
    ASSERT_TRUE(wait);
    EXPECT_FALSE(wait->settled());
    // Taken without a run in between: the call_end is sent inside hangupBeforeExit itself, not
    // left to later work.
    EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", callId}, {"reason", "hangup"}}}));
    // Asking again gives a wait that settles as well but sends no second call_end; the later
    // take() would show it.
    auto again = c().hangupBeforeExit();
    run(milliseconds(10));
    if (k.confirmation) {
      Json frame = *k.confirmation;
      if (frame["type"] == "calls") {
        frame["call"] = Json{{"id", callId}};
      } else {
        frame["call_id"] = callId;
      }
      recv(frame);
    }
    // At 10 ms just the confirmed waits are settled; the next 990 ms bring the unconfirmed one to
    // its limit of 1000 ms.
    EXPECT_EQ(wait->settled(), k.doneAtMs == 10);
    run(milliseconds(990));
    EXPECT_TRUE(wait->settled());
    EXPECT_TRUE(again->settled());
    // While exiting, invites are declined and calls are not placed.
    std::string refused = "while-exiting-" + std::to_string(k.doneAtMs) + (k.confirmation ? kit::dumpJson(*k.confirmation) : "");
    recv(Json{{"type", "call_invite"}, {"call_id", refused}, {"from", person(9, "Minh")}});
    EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", refused}, {"reason", "decline"}}}));
    // Without this the next round's place() would be refused.
    c().cancelExit();
  }
}

// The resume carries "ringing": true because the call is unanswered, and call_ringing goes out
// with each try. The first try is sent on connecting, two more follow, and the call fails 6000 ms
// after the connect.
TEST_F(CallControllerTest, AReconnectWhileRingingResumesAndRingsAgain) {
  ring();
  side.take();
  side.connect(false);
  side.connect(true);
  EXPECT_EQ(side.take(), (std::vector<Json>{
                             Json{{"type", "call_resume"}, {"call_id", "c0ffee"}, {"device_id", "OWNDEVICE1"}, {"ringing", true}},
                             Json{{"type", "call_ringing"}, {"call_id", "c0ffee"}, {"device_id", "OWNDEVICE1"}}}));
  // Without a reply after three tries, the ringing call ends as failed without a frame.
  run(milliseconds(5999));
  EXPECT_EQ(c().phase(), CallPhase::incoming);
  run(milliseconds(1));
  EXPECT_EQ(c().endReason(), CallEndReason::failed);
  EXPECT_EQ(typesOf(side.take()), (std::vector<std::string>{"call_resume", "call_ringing", "call_resume", "call_ringing"}));
}

// The answer fell into the time offline, so call_answer never came. The time in the resume reply
// takes its place and peer_device_id says which device answered.
TEST_F(CallControllerTest, AResumeReplyWithAnAnswerTimeMakesTheCallerActive) {
  place();
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  side.connect(false);
  side.connect(true);
  // The call_sdp is the offer made for B1 before the connection dropped; it had not been taken
  // yet.
  EXPECT_EQ(typesOf(side.take()), (std::vector<std::string>{"call_sdp", "call_resume"}));
  recv(Json{{"type", "call_resumed"}, {"call_id", id()}, {"answered_at", 1704067201.5}, {"peer_device_id", "B1"}});
  EXPECT_EQ(c().phase(), CallPhase::active);
  // The server gives seconds with a fraction, the controller keeps milliseconds: 1704067201.5 *
  // 1000 = 1704067201500.
  EXPECT_EQ(c().answeredAtMs(), 1704067201500);
  // Past the 6000 ms after which an unanswered resume fails, so the silence shows that the reply
  // stopped the tries.
  run(milliseconds(10000));
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{});
}

// The order matters: the resume ties this connection to the call before the end arrives for it. As
// the call was answered, the resume has no "ringing" field.
TEST_F(CallControllerTest, AnEndMadeOfflineIsSentAtTheNextConnectWithItsResume) {
  place();
  std::string callId = id();
  recv(Json{{"type", "call_answer"}, {"call_id", callId}, {"device_id", "B1"}, {"p2p", false}});
  side.take();
  side.connect(false);
  c().hangup();
  run();
  side.connect(true);
  EXPECT_EQ(side.take(), (std::vector<Json>{
                             Json{{"type", "call_resume"}, {"call_id", callId}, {"device_id", "OWNDEVICE1"}},
                             Json{{"type", "call_end"}, {"call_id", callId}, {"reason", "hangup"}}}));
}

// Feeds frames that must be ignored because of their phase, their call id or the type of a field,
// each followed by a check of the state it could have changed.
TEST_F(CallControllerTest, FramesOfOtherCallsAndUpdatesBeforeTheAnswerChangeNothing) {
  place();
  recv(Json{{"type", "call_update"}, {"call_id", id()}, {"muted", true}});
  EXPECT_FALSE(c().peerMuted());
  recv(Json{{"type", "call_end"}, {"call_id", "someone-else"}, {"reason", "hangup"}});
  // A number where a string id belongs must match no call and raise no error.
  recv(Json{{"type", "call_alerting"}, {"call_id", 5}});
  EXPECT_EQ(c().phase(), CallPhase::outgoing);
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", true}});
  // Just a real boolean changes the peer's mute state; the text "yes" is passed over.
  recv(Json{{"type", "call_update"}, {"call_id", id()}, {"muted", "yes"}});
  EXPECT_FALSE(c().peerMuted());
  recv(Json{{"type", "call_update"}, {"call_id", id()}, {"muted", true}});
  EXPECT_TRUE(c().peerMuted());
  // Reasons are compared with case, so "Busy" is unknown and the call ends as failed, while the
  // code is kept as sent.
  recv(Json{{"type", "call_end"}, {"call_id", id()}, {"reason", "Busy"}, {"code", "x1"}});
  EXPECT_EQ(c().endReason(), CallEndReason::failed);
  EXPECT_EQ(c().endCode(), "x1");
  c().dismiss();
  recv(Json{{"type", "call_alerting"}, {"call_id", id()}});
  EXPECT_EQ(c().phase(), CallPhase::idle);
}

// The call goes back to idle, not to ended, and no invite is sent: the microphone must open before
// the peer hears of the call.
TEST_F(CallControllerTest, AMicrophoneThatWillNotOpenLeavesIdleWithHelp) {
  side.engine.micFails = true;
  side.connect(true);
  c().start(profile(7));
  // Beyond the ten-second invite limit, so a timer left over from the start would have fired by
  // now.
  run(milliseconds(20000));
  EXPECT_EQ(c().phase(), CallPhase::idle);
  EXPECT_TRUE(c().micHelp());
  EXPECT_FALSE(c().callId());
  EXPECT_TRUE(side.take().empty());
}

// Muting before the answer is remembered, not sent. The answer then brings both the call_update
// and the mute on the connection.
TEST_F(CallControllerTest, MutingAfterTheAnswerTellsThePeerAndTheConnection) {
  place();
  c().setMuted(true);
  run();
  EXPECT_TRUE(side.take().empty());
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
  auto frames = side.take();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), (Json{{"type", "call_update"}, {"call_id", id()}, {"muted", true}}));
  // No device reported ringing, so this peer was made by the answer itself.
  ASSERT_EQ(side.engine.peers.size(), 1u);
  EXPECT_EQ(side.engine.peers[0]->mutes, std::vector<bool>{true});
  c().setMuted(false);
  run();
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_update"}, {"call_id", id()}, {"muted", false}}}));
  EXPECT_EQ(side.engine.peers[0]->mutes, (std::vector<bool>{true, false}));
}

// The room call is checked before anything else starts: the microphone stays closed, and 20 s
// later there is still no call and no frame.
TEST_F(CallControllerTest, AStartWhileARoomCallIsLivePlacesNoCall) {
  side.roomBusy = true;
  side.connect(true);
  c().start(profile(7));
  run(milliseconds(20000));
  EXPECT_EQ(c().phase(), CallPhase::idle);
  EXPECT_FALSE(c().callId());
  EXPECT_TRUE(side.take().empty());
  EXPECT_EQ(side.engine.micsOpened, 0);
}

// dispose() has to tell the peer itself, with the same reasons as a hangup in that phase, since
// nobody can act on the call afterwards.
TEST_F(CallControllerTest, ReleasingTheControllerEndsTheLiveCallTowardsThePeer) {
  struct Case {
    std::string name;
    std::function<void(CallSide&)> setUp;
    std::string sent;
    CallEndReason reason;
  };
  // Works on a given CallSide in place of the fixture's. Both use the fixture's clock, so run()
  // drives either.
  auto recvOn = [this](CallSide& s, Json frame) {
    s.controller->onFrame(frame);
    run();
  };
  const Case cases[] = {
      {"ringing here",
       [&](CallSide& s) { recvOn(s, Json{{"type", "call_invite"}, {"call_id", "rel"}, {"from", person(9, "Minh")}}); },
       "decline", CallEndReason::decline},
      {"placed",
       [&](CallSide& s) {
         s.controller->start(profile(7));
         run();
       },
       "hangup", CallEndReason::hangup},
      {"answered",
       [&](CallSide& s) {
         s.controller->start(profile(7));
         run();
         recvOn(s, Json{{"type", "call_answer"}, {"call_id", *s.controller->callId()}, {"device_id", "B1"},
                        {"p2p", false}});
       },
       "hangup", CallEndReason::hangup},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A released controller takes no more calls, so every case needs its own.
    CallSide own(clock, "OWNDEVICE1", "0A:0B");
    own.connect(true);
    k.setUp(own);
    const std::string callId = own.controller->callId().value_or("");
    ASSERT_FALSE(callId.empty());
    own.take();
    own.controller->dispose();
    run();
    EXPECT_EQ(own.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", callId}, {"reason", k.sent}}}));
    EXPECT_EQ(own.controller->phase(), CallPhase::ended);
    EXPECT_EQ(own.controller->endReason(), k.reason);
    // The native side is released after the call's end has been reported to it, so "dispose" is
    // the last entry.
    EXPECT_EQ(own.native.log.back(), "dispose");
    // Nothing reaches a released controller.
    recvOn(own, Json{{"type", "call_invite"}, {"call_id", "after-release"}, {"from", person(9, "Minh")}});
    EXPECT_TRUE(own.take().empty());
    EXPECT_EQ(own.controller->phase(), CallPhase::ended);
  }
}

TEST_F(CallControllerTest, ANetworkChangeChecksTheLineAndRestartsAnAnsweredPath) {
  c().networkChanged();
  EXPECT_EQ(side.lineChecks, 0) << "no call, no check";
  place();
  recv(Json{{"type", "call_ringing"}, {"call_id", id()}, {"device_id", "B1"}});
  side.take();
  // Before the answer a new network leads to a line check and no new offer.
  c().networkChanged();
  run();
  EXPECT_EQ(side.lineChecks, 1);
  ASSERT_EQ(side.engine.peers.size(), 1u);
  EXPECT_EQ(side.engine.peers[0]->offerRestarts, std::vector<bool>{false}) << "an unanswered call only checks the line";
  FakePeer b1("CA:11");
  // Completes the offer and answer exchange with B1, so the later restart acts on a connection
  // that is set up.
  recv(Json{{"type", "call_sdp"}, {"call_id", id()}, {"device_id", "B1"},
            {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
  recv(Json{{"type", "call_answer"}, {"call_id", id()}, {"device_id", "B1"}, {"p2p", false}});
  ASSERT_EQ(c().phase(), CallPhase::active);
  side.take();
  c().networkChanged();
  run();
  EXPECT_EQ(side.lineChecks, 2);
  // One entry per offer made: false for the first, true for the one that restarts the path after
  // the network change.
  EXPECT_EQ(side.engine.peers[0]->offerRestarts, (std::vector<bool>{false, true}));
  auto frames = side.take();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["type"], "call_sdp");
  EXPECT_EQ(frames.back()["sdp"]["type"], "offer");
}

// Once call_answered has confirmed this device, a late call_taken must not end the call. The label
// stays nullopt, not empty, so the call does not look taken elsewhere.
TEST_F(CallControllerTest, ACallTakenAfterThisDevicesAnswerWasTakenIsIgnored) {
  ring();
  recv(offerFrame());
  c().answer();
  run();
  recv(Json{{"type", "call_answered"}, {"call_id", "c0ffee"}, {"p2p", false}});
  ASSERT_EQ(c().phase(), CallPhase::active);
  side.take();
  recv(Json{{"type", "call_taken"}, {"call_id", "c0ffee"}, {"device_label", "Phone"}});
  EXPECT_EQ(c().phase(), CallPhase::active);
  EXPECT_EQ(c().elsewhereLabel(), std::nullopt);
  EXPECT_TRUE(side.take().empty());
}

// Walks through the outcomes with one controller, so the order counts: the refusals and the room
// come while it is idle, then a call is placed and the last request meets it live.
TEST_F(CallControllerTest, PlacingFromAScreenBringsALiveCallForwardOrCallsOnlyWhoTakesCalls) {
  int roomScreens = 0;
  auto showRoom = [&] { ++roomScreens; };
  // Without a controller the outcome is noCalls, and the null pointer is not followed.
  EXPECT_EQ(placeCall(nullptr, false, showRoom, profile(7), nullptr), PlaceCallOutcome::noCalls);
  side.connect(true);
  PersonInfo refusing;
  refusing.id = 7;
  refusing.canCall = false;
  EXPECT_EQ(placeCall(&c(), false, showRoom, profile(7), &refusing), PlaceCallOutcome::notTakingCalls);
  EXPECT_EQ(placeCall(&c(), true, showRoom, profile(7), nullptr), PlaceCallOutcome::roomShown);
  // Lets a call started by mistake send its invite, so that the empty take proves something.
  run();
  EXPECT_EQ(roomScreens, 1);
  EXPECT_TRUE(side.take().empty()) << "no call was placed";
  PersonInfo taking = refusing;
  taking.canCall = true;
  EXPECT_EQ(placeCall(&c(), false, showRoom, profile(7), &taking), PlaceCallOutcome::started);
  run();
  EXPECT_EQ(typesOf(side.take()), std::vector<std::string>{"call_invite"});
  // Compared as a difference, because earlier steps may already have moved the counter.
  const int64_t asks = c().screenAsks();
  // The room flag is set here too, but the live call goes first: its screen is asked for, the
  // room's is not, and person 8 is not called.
  EXPECT_EQ(placeCall(&c(), true, showRoom, profile(8), nullptr), PlaceCallOutcome::callShown);
  EXPECT_EQ(c().screenAsks(), asks + 1);
  EXPECT_EQ(roomScreens, 1);
  EXPECT_EQ(c().peer()->id, 7);
}

}  // namespace
}  // namespace plimo::calls::testing
