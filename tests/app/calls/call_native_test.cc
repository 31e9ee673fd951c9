// The call controller and a system call interface (none exists on Linux; the controller takes its
// actions all the same): pushed calls, ends it decides, hold, VoIP tokens and a held pending call.

#include <gtest/gtest.h>

#include "tests/app/calls/call_fakes.h"

namespace plimo::calls::testing {
namespace {

using std::chrono::milliseconds;
using Kind = NativeCallAction::Kind;

// Builds the action for a call announced by a push, always from person 9. With shownNatively set,
// the system is already showing the call itself.
NativeCallAction pushed(const std::string& callId, bool shownNatively = false) {
  NativeCallAction a;
  a.kind = Kind::incomingFromPush;
  a.callId = callId;
  a.personId = 9;
  a.name = "Minh";
  a.shownNatively = shownNatively;
  return a;
}

class CallNativeTest : public ::testing::Test {
 public:
  // Advancing by zero runs the work that is due now without letting time pass, so no later timer
  // fires.
  void run(milliseconds d = milliseconds(0)) { clock.advance(d); }
  CallController& c() { return *side.controller; }
  // The queued work is run right after the signal, so a test can check the outcome on the next
  // line.
  void act(const NativeCallAction& a) {
    side.native.actionSignal.emit(a);
    run();
  }

  ::plimo::testing::ContextScope scope;
  // Declared before side, whose controller is built on this clock, so the clock is made first and
  // destroyed last.
  async::VirtualClock clock;
  CallSide side{clock, "OWNDEVICE1", "0A:0B"};
};

TEST_F(CallNativeTest, APushedCallRingsWithoutBeingReportedBackUnlessItEndedHere) {
  side.connect(true);
  act(pushed("p1"));
  EXPECT_EQ(c().phase(), CallPhase::incoming);
  EXPECT_EQ(c().peer()->name(), "Minh");
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_ringing"}, {"call_id", "p1"}, {"device_id", "OWNDEVICE1"}}}));
  // The call came from the system interface, so telling it of an incoming call again would
  // announce it twice.
  EXPECT_EQ(side.native.log.size(), 0u);
  // Another pushed call while this one rings: busy, or only remembered when the system shows it.
  act(pushed("p2"));
  // Both extra calls are ended towards the system interface, but only p2 sends a call_end to the
  // caller; p3, shown by the system, sends no frame.
  act(pushed("p3", true));
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", "p2"}, {"reason", "busy"}}}));
  EXPECT_EQ(side.native.log, (std::vector<std::string>{"ended p2 busy", "ended p3 busy"}));
  // Ending and dismissing p1 brings the controller back to idle. The frames and log of that are
  // dropped, so what follows shows only the effect of the second push for p1: it does not ring
  // again, the system is told it ended, and no frame goes out.
  c().decline();
  run();
  c().dismiss();
  side.take();
  side.native.log.clear();
  act(pushed("p1"));
  EXPECT_EQ(c().phase(), CallPhase::idle);
  EXPECT_EQ(side.native.log, std::vector<std::string>{"ended p1 remote"});
  EXPECT_TRUE(side.take().empty());
}

TEST_F(CallNativeTest, EndsDecidedByTheSystemInterface) {
  struct Case {
    std::string callId;
    Kind kind;
    std::string reason;
    // nullopt means that no call_end may be sent.
    std::optional<std::string> sent;
    CallEndReason ended;
    std::optional<std::string> elsewhere;
  };
  // An endRequest is a wish of the user, so the caller must be told; "hangup" on a call still
  // ringing goes out as "decline". An ended action reports something that has already happened, so
  // it changes only the local state and sends nothing.
  const Case cases[] = {
      {"busy-request", Kind::endRequest, "busy", "busy", CallEndReason::busy, std::nullopt},
      {"other-request", Kind::endRequest, "hangup", "decline", CallEndReason::decline, std::nullopt},
      {"elsewhere", Kind::ended, "answered_elsewhere", std::nullopt, CallEndReason::hangup, ""},
      {"timed-out", Kind::ended, "timeout", std::nullopt, CallEndReason::timeout, std::nullopt},
  };
  side.connect(true);
  for (const Case& k : cases) {
    // Clears the ended call of the previous case, so that the next invite starts afresh. In the
    // first round there is no call to clear.
    c().dismiss();
    c().onFrame(Json{{"type", "call_invite"}, {"call_id", k.callId}, {"from", Json{{"id", 9}, {"name", "Minh"}}}});
    run();
    // Drops what the invite itself caused, so only the frames of the action are compared.
    side.take();
    NativeCallAction a;
    a.kind = k.kind;
    a.callId = k.callId;
    a.reason = k.reason;
    act(a);
    std::vector<Json> expected;
    if (k.sent) expected.push_back(Json{{"type", "call_end"}, {"call_id", k.callId}, {"reason", *k.sent}});
    EXPECT_EQ(side.take(), expected) << k.callId;
    EXPECT_EQ(c().endReason(), k.ended) << k.callId;
    EXPECT_EQ(c().elsewhereLabel(), k.elsewhere) << k.callId;
  }
}

TEST_F(CallNativeTest, AHoldKeepsTheMuteTheCallHadBeforeIt) {
  struct Case {
    bool mutedBefore;
  };
  side.connect(true);
  // A hold mutes in both cases. Releasing it goes back to the earlier state: true, true, true for
  // the first case and false, true, false for the second. Starting from a muted call catches a
  // release that would simply unmute.
  for (const Case& k : {Case{true}, Case{false}}) {
    c().dismiss();
    c().start(BotInfo::fromPerson(Json{{"id", 7}, {"name", "Lan"}}));
    run();
    // The controller picks the id of an outgoing call, so the answer frame has to take it from
    // there.
    std::string callId = *c().callId();
    c().onFrame(Json{{"type", "call_answer"}, {"call_id", callId}, {"device_id", "B1"}, {"p2p", false}});
    run();
    c().setMuted(k.mutedBefore);
    NativeCallAction hold;
    hold.kind = Kind::hold;
    hold.callId = callId;
    hold.held = true;
    act(hold);
    EXPECT_TRUE(c().muted());
    hold.held = false;
    act(hold);
    EXPECT_EQ(c().muted(), k.mutedBefore);
    c().hangup();
    run();
  }
}

TEST_F(CallNativeTest, AVoipTokenIsRegisteredOncePerEnvironment) {
  // Set before the new controller is made, so the same token is both waiting in the interface and
  // announced by an action later. It must still be registered once.
  side.native.token = VoipToken{"tok", "production"};
  // Designated initialisers have to keep the order in which Deps declares its fields. Callbacks
  // this test does not need are left unset.
  side.controller = std::make_unique<CallController>(clock, CallController::Deps{
      .deviceId = "OWNDEVICE1", .engine = &side.engine, .native = &side.native, .tickets = &side.tickets,
      .registerVoipToken = [this](const std::string& t, const std::string& e) { side.registered.push_back(t + " " + e); },
      .removeDevice = [this](const std::string& t) { side.removed.push_back(t); }});
  NativeCallAction token;
  token.kind = Kind::voipToken;
  token.token = "tok";
  token.environment = "production";
  act(token);
  token.environment = "sandbox";
  act(token);
  NativeCallAction dropped;
  dropped.kind = Kind::voipTokenDropped;
  dropped.token = "tok";
  act(dropped);
  // The pair "tok" and "sandbox" was registered before, but dropping the token forgets that, so it
  // is registered again. This is the third entry expected below.
  act(token);
  EXPECT_EQ(side.registered, (std::vector<std::string>{"tok production", "tok sandbox", "tok sandbox"}));
  EXPECT_EQ(side.removed, std::vector<std::string>{"tok"});
}

TEST_F(CallNativeTest, APendingCallAnsweredInTheSystemIsAnsweredHere) {
  side.connect(true);
  // The values go in by position, and swapping two of the flags would still compile, so check them
  // against PendingNativeCall when its fields change.
  side.native.pending = PendingNativeCall{"held1", 9, "Minh", true, false, true, false, milliseconds(20000), true};
  c().restorePending();
  run();
  EXPECT_EQ(c().callId(), "held1");
  EXPECT_TRUE(c().muted());
  EXPECT_TRUE(c().answering());
  // The call was already answered in the system, so it goes on to connecting and does not ring
  // here.
  EXPECT_EQ(c().phase(), CallPhase::connecting);
  // An ended pending call only tells the caller.
  c().hangup();
  run();
  // Drops the frames of the first call, so the check below sees only what the second one sends.
  side.take();
  side.native.pending = PendingNativeCall{"held2", 9, "Minh", false, true};
  c().restorePending();
  run();
  EXPECT_EQ(side.take(), (std::vector<Json>{Json{{"type", "call_end"}, {"call_id", "held2"}, {"reason", "decline"}}}));
}

}  // namespace
}  // namespace plimo::calls::testing
