// The one-to-one call side of the state against the service double: built for an account with the
// "calls" feature with a call device id kept on the device, fed by the home socket, and stopped when
// the account goes.

#include <gtest/gtest.h>

#include <string>

#include "app/api/api_exception.h"
#include "app/calls/call_controller.h"
#include "app/kit/json_read.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "tests/app/calls/call_fakes.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Drives a whole application state through calls, missed counts and seen marks, with the service
// double as the other end and a virtual clock. Frames pushed by the service and answers it holds,
// replaces or refuses go in; the controller's phase, the missed count, the tab badge and the
// logged frames and requests are what the tests read. Signing in builds the call side, so whatever
// it takes up then, such as a stored device id, an engine factory or a prepared answer, has to be
// in place first. Table tests restart and use a new account name for each case, so that no count
// or owed mark carries over.
class AppStateCallsTest : public StateTest {
 protected:
  // With `missed` calls from Anna missed before the sign-in: the sign-in's count load brings them.
  void signInWithCalls(const std::string& username, int missed = 0) {
    const auto account = service.createAccount(username, "Chi", {{"features", {{"calls", true}}}});
    if (missed > 0) {
      Json calls = Json::array();
      for (int i = 0; i < missed; ++i) {
        calls.push_back(Json{{"peer", anna.id}, {"incoming", true}, {"outcome", "missed"}});
      }
      // The ids come back in the order the calls were given. With no missed calls nothing is
      // recorded and `missedIds` stays null, so only a test that asked for some may index it.
      missedIds = service.control("POST", "/_control/calls", {{"account", account.id}, {"calls", calls}})["ids"];
    }
    signIn(username);
    // Waits for the socket as well as the controller, since the tests push frames right after this
    // returns. With `missed` at 0 any count is accepted, which lets a test prepare its own answer
    // and wait for that count itself.
    ASSERT_TRUE(clock.runUntil([&] {
      return state->calls().callController() != nullptr && state->health().homeSocketUp() &&
             (missed == 0 || state->calls().missedCalls() == missed);
    }));
  }
  // The double's ids of those calls.
  Json missedIds;
  // Gives the call frames in the order the service received them, since its socket log began. The
  // underscore in the prefix matters: a "calls" frame is about the missed count and is left out,
  // as is text that does not parse as a JSON object.
  std::vector<Json> sentCallFrames() {
    std::vector<Json> out;
    for (const SocketFrame& frame : service.socketFrames()) {
      std::optional<Json> value = kit::parseJsonObject(frame.text);
      if (value && kit::stringOr(*value, "type").starts_with("call_")) out.push_back(*value);
    }
    return out;
  }
};

TEST_F(AppStateCallsTest, OnlyAnAccountWithCallsGetsAController) {
  signIn();
  // The condition is never true, so this runs until its limit and gives a controller that should
  // not exist the chance to appear. Checking at once would pass even if one were built a moment
  // later.
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  EXPECT_EQ(state->calls().callController(), nullptr);
  restart();
  signInWithCalls("chi");
  // A controller stands ready from the sign-in on; having one does not mean that a call is going
  // on.
  EXPECT_FALSE(state->calls().callController()->live());
}

TEST_F(AppStateCallsTest, TheCallDeviceIdIsKeptUnlessItsShapeIsWrong) {
  struct Case {
    std::optional<std::string> stored;
    bool kept;
  };
  const std::string forty = std::string(38, 'k') + "_-";
  int n = 0;
  // Seven characters are refused and eight are kept, so the shortest length is met exactly. The
  // values with a space and a dot are nine long, so it is the character that fails them, while "_"
  // and "-" pass. The case with nothing stored leaves the key as it is, so it stands first, before
  // another case has written one.
  for (const Case& c : {Case{std::nullopt, false}, Case{"abcdefg", false}, Case{"abcd efgh", false},
                        Case{"abcd.efgh", false}, Case{forty, true}, Case{"Ab3_-xyz", true}}) {
    restart();
    // Set between the restart and the sign-in, because the id is read while the call side is being
    // built.
    if (c.stored) store->set(CallsState::kCallDeviceIdKey, *c.stored);
    signInWithCalls("user" + std::to_string(++n));
    const std::string id = state->calls().callController()->deviceId();
    if (c.kept) {
      EXPECT_EQ(id, *c.stored);
    } else {
      EXPECT_EQ(id.size(), 24u) << c.stored.value_or("none");
      EXPECT_NE(id, c.stored.value_or(""));
    }
    // Holds in both branches: a kept id is still stored, and a newly made one has replaced the
    // value that was refused, so the next start finds it.
    EXPECT_EQ(stored(CallsState::kCallDeviceIdKey), id);
  }
}

TEST_F(AppStateCallsTest, HomeFramesRingHereAndSignOutEndsTheCall) {
  signInWithCalls("chi");
  calls::CallController& controller = *state->calls().callController();
  service.pushFrame(annaCallInvite());
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  EXPECT_EQ(controller.peer()->id, anna.id);
  // Ringing is reported to the service on its own, with no action by the user; the frame needs a
  // trip over the socket, hence the wait after the phase has already changed.
  ASSERT_TRUE(clock.runUntil([&] { return !sentCallFrames().empty(); }));
  EXPECT_EQ(sentCallFrames()[0],
            (Json{{"type", "call_ringing"}, {"call_id", "feedbeef"}, {"device_id", controller.deviceId()}}));
  // Signing out takes the controller away from the state, so the `controller` reference is not
  // used past this line; the rest is read from the state and the service's log.
  runStep(state->signOut());
  EXPECT_EQ(state->calls().callController(), nullptr);
  ASSERT_TRUE(clock.runUntil([&] { return sentCallFrames().size() >= 2; }));
  // The call was still ringing, so its end goes out as a decline, and it reaches the service even
  // though the account is being signed out.
  EXPECT_EQ(sentCallFrames().back(), (Json{{"type", "call_end"}, {"call_id", "feedbeef"}, {"reason", "decline"}}));
}

TEST_F(AppStateCallsTest, BeforeAnExitTheLiveCallEndsAndNoCallRingsUntilTheExitIsCalledOff) {
  signInWithCalls("chi");
  calls::CallController& controller = *state->calls().callController();
  EXPECT_FALSE(state->calls().endCallsBeforeExit()) << "nothing live, nothing to wait for";
  // Preparing the exit turns later invites down even when there was no call to end, so it is
  // called off before the next invite is expected to ring.
  state->calls().cancelExit();
  pushCallInvite("first");
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  // An empty result means the exit can go on at once; a value is something to wait for. The call
  // is over locally as soon as this returns, while its "call_end" frame is still on its way to the
  // service.
  std::optional<async::Deferred<void>> wait = state->calls().endCallsBeforeExit();
  ASSERT_TRUE(wait);
  EXPECT_FALSE(controller.live()) << "hung up at once";
  ASSERT_TRUE(clock.runUntil([&] {
    return !sentCallFrames().empty() && sentCallFrames().back()["type"] == "call_end";
  }));
  EXPECT_EQ(sentCallFrames().back()["call_id"], "first");
  ASSERT_TRUE(clock.runUntil([&] { return wait->settled(); }, calls::CallController::kExitWait)) << "the wait is bounded";

  // While the exit runs, an invite is turned down; once called off, calls ring again.
  pushCallInvite("during");
  ASSERT_TRUE(clock.runUntil([&] { return sentCallFrames().back()["call_id"] == "during"; }));
  EXPECT_EQ(sentCallFrames().back()["reason"], "decline");
  // Compared with `incoming` alone, because the phase may still show how the first call ended.
  EXPECT_NE(controller.phase(), calls::CallPhase::incoming);
  state->calls().cancelExit();
  controller.dismiss();
  pushCallInvite("after");
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  EXPECT_EQ(controller.callId(), "after");
}

// The desktop reports the network back during an answered call: the call offers the other side a
// restarted path at once, without waiting for its path to report itself lost.
TEST_F(AppStateCallsTest, TheNetworkComingBackRestartsTheAnsweredCallsPath) {
  calls::testing::FakeEngine* engine = nullptr;
  // Set before the sign-in so that the controller gets this factory. The call side owns the
  // engine; the pointer kept here is borrowed, and stays null until an engine is asked for.
  state->calls().makeCallEngine = [&engine] {
    auto made = std::make_unique<calls::testing::FakeEngine>();
    engine = made.get();
    return made;
  };
  signInWithCalls("chi");
  calls::CallController& controller = *state->calls().callController();
  controller.start(BotInfo::fromPerson(Json{{"id", anna.id}, {"username", "anna"}, {"name", "Anna"}}));
  ASSERT_TRUE(clock.runUntil([&] {
    return !sentCallFrames().empty() && sentCallFrames().back()["type"] == "call_invite";
  }));
  // The controller picks the id of an outgoing call, so the frames played for Anna's device have
  // to repeat it.
  const std::string id = controller.callId().value_or("");
  // Anna's device rings, answers the offer, and the path comes up.
  service.pushFrame(Json{{"type", "call_ringing"}, {"call_id", id}, {"device_id", "B1"}});
  calls::testing::FakePeer b1("CA:11");
  service.pushFrame(Json{{"type", "call_sdp"}, {"call_id", id}, {"device_id", "B1"},
                         {"sdp", Json{{"type", "answer"}, {"sdp", b1.sdp("answer")}}}});
  // The engine and its peer are made in the course of the call; the path's state can be emitted
  // only once the peer exists.
  ASSERT_TRUE(clock.runUntil([&] { return engine != nullptr && engine->peers.size() == 1u; }));
  engine->peers[0]->iceState().emit("connected");
  service.pushFrame(Json{{"type", "call_answer"}, {"call_id", id}, {"device_id", "B1"}, {"p2p", false}});
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::active; }));
  // Counted before the network changes, so that the offers that set the call up are not taken for
  // the restart.
  const size_t offers = engine->peers[0]->offerRestarts.size();

  state->networkChanged(false);
  state->networkChanged(true);
  ASSERT_TRUE(clock.runUntil([&] { return engine->peers[0]->offerRestarts.size() > offers; }))
      << "the call was not told the network came back";
  // The flag of the latest offer tells a restarted path from an ordinary new offer. The phase
  // below stays at reconnecting because the fake path has not reported "connected" again.
  EXPECT_TRUE(engine->peers[0]->offerRestarts.back());
  EXPECT_EQ(controller.phase(), calls::CallPhase::reconnecting);
}

TEST_F(AppStateCallsTest, MissedCallsAreLoadedAndASeenMarkIsOwedUntilItLands) {
  // Loaded when the call side is built and when the home socket connects, whichever comes first.
  for (int i = 0; i < 2; ++i) {
    // With status 200 this is a prepared answer, not a failure, and each serves one request. Two
    // are needed because there are two loads: with one, the other load would get the service's own
    // count and replace the 3.
    service.failNext("GET", "/api/v1/calls", 200, {}, Json{{"calls", Json::array()}, {"missed", 3}});
  }
  signInWithCalls("chi");
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().missedCalls() == 3; }));
  // Lets the second load land too, so the count checked next is the settled one and not just the
  // first to arrive.
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  EXPECT_EQ(state->calls().missedCalls(), 3);
  EXPECT_EQ(state->sections().tabBadge(HomeTab::calls), (TabBadge{.count = 3, .muted = false})) << "the calls badge";
  auto seenMarks = [&] {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.rawPath == "/api/v1/calls/seen" ? 1 : 0;
    return n;
  };
  service.failNext("POST", "/api/v1/calls/seen", 503, {}, Json{{"error", "busy"}});
  runStep(state->calls().markCallsSeen());
  // The count and the badge drop to zero although the service refused the mark: the user has seen
  // the calls, and only the report of it is outstanding.
  EXPECT_EQ(state->calls().missedCalls(), 0);
  EXPECT_EQ(state->sections().tabBadge(HomeTab::calls), TabBadge{});
  EXPECT_EQ(seenMarks(), 1u);
  // Nothing is missed any more, but the mark is still owed.
  runStep(state->calls().markCallsSeen());
  EXPECT_EQ(seenMarks(), 2u);
  // The second mark was accepted, so nothing is owed and this call sends no request.
  runStep(state->calls().markCallsSeen());
  EXPECT_EQ(seenMarks(), 2u);
}

TEST_F(AppStateCallsTest, OneSeenMarkTravelsAtATimeAndCallsMissedMeanwhileGetOneMore) {
  struct Case {
    const char* what;
    bool missedMeanwhile;
    size_t marks;
  };
  int n = 0;
  // Traced with two calls missed: the first mark is held on its way. With nothing new, three more
  // requests to mark add none, 1 in all. With a "calls" frame raising the count to 1 meanwhile,
  // one more follows after the release, 2 in all, however often it was asked for.
  for (const Case& c : {Case{"a mark asked again with nothing new waits for the one on its way", false, 1},
                        Case{"a call missed while the mark travels is marked after it", true, 2}}) {
    SCOPED_TRACE(c.what);
    restart();
    signInWithCalls("chi" + std::to_string(++n), 2);
    service.clearLog();
    service.holdNext("POST", "/api/v1/calls/seen");
    auto first = beginStep(state->calls().markCallsSeen());
    ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
    EXPECT_EQ(state->calls().missedCalls(), 0);
    if (c.missedMeanwhile) {
      service.pushFrame(Json{{"type", "calls"}, {"missed", 1}});
      ASSERT_TRUE(clock.runUntil([&] { return state->calls().missedCalls() == 1; }));
    }
    // These return while the first mark is still held: each clears the local count and leaves the
    // sending to the mark already under way.
    for (int i = 0; i < 3; ++i) runStep(state->calls().markCallsSeen());
    EXPECT_EQ(state->calls().missedCalls(), 0);
    EXPECT_EQ(service.requestsTo("POST", "/api/v1/calls/seen").size(), 1u) << "sent while one travels";
    service.release();
    // The first task covers the follow-up as well: by the time it is done the second mark is
    // already in the log, which the count below relies on.
    ASSERT_TRUE(clock.runUntil([&] { return first->done; }));
    EXPECT_EQ(service.requestsTo("POST", "/api/v1/calls/seen").size(), c.marks);
    // Nothing owed any more.
    runStep(state->calls().markCallsSeen());
    EXPECT_EQ(service.requestsTo("POST", "/api/v1/calls/seen").size(), c.marks);
  }
}

TEST_F(AppStateCallsTest, AMissedCountAskedForBeforeASeenMarkNeverBringsTheSeenCallsBack) {
  struct Case {
    const char* what;
    bool markWhileAsked;
    int64_t shown;
  };
  int n = 0;
  for (const Case& c : {Case{"a mark made while the count travels wins", true, 0},
                        Case{"with no mark the count is taken", false, 4}}) {
    SCOPED_TRACE(c.what);
    restart();
    signInWithCalls("chi" + std::to_string(++n), 2);
    // Lets the loads of the sign-in finish, so that the one request held below is the one made by
    // the new connection.
    clock.runUntil([] { return false; }, Millis(0), Millis(100));
    // The count the service gave before the mark reached it.
    Rule old;
    old.method = "GET";
    old.path = "/api/v1/calls";
    old.hold = true;
    old.status = 200;
    old.body = Json{{"calls", Json::array()}, {"missed", 4}};
    service.addRule(old);
    // A new connection asks for the count again.
    service.dropSockets();
    // Reconnecting may wait a while, so up to a minute is allowed for the count to be asked for
    // again.
    ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }, Millis(60000)));
    if (c.markWhileAsked) runStep(state->calls().markCallsSeen());
    service.release();
    // Answered by the service, then taken in (or left) by the state.
    ASSERT_TRUE(clock.runUntil([&] {
      for (const LoggedRequest& r : service.requestsTo("GET", "/api/v1/calls")) {
        if (r.status == 0) return false;
      }
      return true;
    }));
    EXPECT_TRUE(clock.runUntil([&] { return state->calls().missedCalls() == c.shown; }));
    // Time for a late answer to be taken in wrongly; the count is then checked once more.
    clock.runUntil([] { return false; }, Millis(0), Millis(200));
    EXPECT_EQ(state->calls().missedCalls(), c.shown);
  }
}

TEST_F(AppStateCallsTest, TheCountADeletionAnswersLosesToASeenMarkItRaced) {
  enum class Mark { none, whileTravelling, travellingWhenSent };
  struct Case {
    const char* what;
    Mark mark;
    int64_t shown;
  };
  int n = 0;
  // All cases start at 3 missed and delete one, so the deletion answers 2. Without a mark that 2
  // is shown; with a mark made before the answer is taken in, the count stays 0, even if the mark
  // was sent first and has landed by then.
  for (const Case& c : {Case{"with no mark in between the count is taken", Mark::none, 2},
                        Case{"a mark made while the deletion travels wins", Mark::whileTravelling, 0},
                        Case{"a mark on its way when the deletion left wins", Mark::travellingWhenSent, 0}}) {
    SCOPED_TRACE(c.what);
    restart();
    const std::string name = "chi" + std::to_string(++n);
    // Three calls from Anna missed, as the calls tab shows them.
    signInWithCalls(name, 3);
    clock.runUntil([] { return false; }, Millis(0), Millis(100));
    const std::string first = missedIds[0].get<std::string>();
    std::shared_ptr<Outcome<bool>> mark;
    if (c.mark == Mark::travellingWhenSent) {
      service.holdNext("POST", "/api/v1/calls/seen");
      mark = beginStep(state->calls().markCallsSeen());
      ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
    }
    if (c.mark != Mark::none) {
      // The count the service gave before the mark reached it.
      Rule old;
      old.method = "DELETE";
      old.path = "/api/v1/calls/" + first;
      old.hold = true;
      old.status = 200;
      old.body = Json{{"missed", 2}};
      service.addRule(old);
    }
    auto deleted = beginStep(state->calls().deleteCall(first));
    if (c.mark == Mark::whileTravelling) {
      ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 1; }));
      runStep(state->calls().markCallsSeen());
    } else if (c.mark == Mark::travellingWhenSent) {
      // Held requests are listed in order of arrival, the mark first and the deletion second.
      // Releasing the first by its id lets the mark land while the deletion is still travelling; a
      // release without an id would let both go.
      ASSERT_TRUE(clock.runUntil([&] { return service.held().size() == 2; }));
      service.release(service.held().at(0).id);
      ASSERT_TRUE(clock.runUntil([&] { return mark->done; }));
    }
    service.release();
    ASSERT_TRUE(clock.runUntil([&] { return deleted->done; }));
    // Rethrows a failure of the deletion, which a check of `done` alone would miss.
    deleted->get();
    EXPECT_EQ(state->calls().missedCalls(), c.shown);
    EXPECT_EQ(state->sections().tabBadge(HomeTab::calls).count, c.shown);
  }
}

TEST_F(AppStateCallsTest, ClearingTheHistoryTakesTheCountItAnswersAndKeepsItWhenItFails) {
  signInWithCalls("chi", 3);
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  runStep(state->calls().clearCalls())->get();
  EXPECT_EQ(state->calls().missedCalls(), 0);
  // A clear answered with a count of calls missed after it (one more came meanwhile) still counts.
  service.failNext("DELETE", "/api/v1/calls", 200, {}, Json{{"missed", 1}});
  runStep(state->calls().clearCalls())->get();
  EXPECT_EQ(state->calls().missedCalls(), 1);
  // The count stands at 1 here, so a clear that emptied it before the answer came, or after a
  // refusal, would show.
  service.failNext("DELETE", "/api/v1/calls", 503, {}, Json{{"error", "Máy chủ bận."}});
  EXPECT_THROW(runStep(state->calls().clearCalls())->get(), ApiException);
  EXPECT_EQ(state->calls().missedCalls(), 1);
}

TEST_F(AppStateCallsTest, RelayTicketsAreRenewedOnlyWhileTheWindowIsInFront) {
  auto ticketRequests = [&] {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.rawPath == "/api/v1/calls/turn" ? 1 : 0;
    return n;
  };
  signInWithCalls("chi");
  ASSERT_TRUE(clock.runUntil([&] { return ticketRequests() == 1; }));
  state->lifecycleChanged(AppLifecycle::paused);
  // The pause lasts 960,000 ms, twice the time advanced after resuming, so a renewal that went on
  // in the background would have been logged by the check below.
  clock.advance(Millis(960000));
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  EXPECT_EQ(ticketRequests(), 1u);
  state->lifecycleChanged(AppLifecycle::resumed);
  clock.advance(Millis(480000));
  ASSERT_TRUE(clock.runUntil([&] { return ticketRequests() == 2; }));
}

}  // namespace
}  // namespace plimo::testing
