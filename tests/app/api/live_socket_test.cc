// The live socket against the service double: handshakes, frames, the ping timeline, close codes,
// wake and the room-key routing through a ready socket.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/live_socket.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives a LiveSocket against the service double and checks what it reports to its owner. The
// fixture hands out sockets whose callbacks write frames, readiness changes and suspicion changes
// into lists, and logs the time of each connection attempt. Two kinds of time run side by side:
// network traffic arrives in real time and is awaited with waitReal, while time limits, pings and
// back-off follow a virtual clock that moves when a test advances it. A test therefore waits for
// the traffic first, then advances the clock to the edge of a limit and one millisecond over it.
struct Change {
  bool flag;
  // Virtual monotonic milliseconds at the moment the callback ran. The clock starts at 0, so the
  // tests compare these with absolute values such as 3000 or 35000.
  int64_t atMs;
};

class SocketTest : public ServiceTest {
 protected:
  // With hello frames off, the frames list holds just what a test pushes, which the exact size
  // checks below rely on.
  void SetUp() override {
    account = service.createAccount("chi");
    service.helloFrames(false);
    api = homeApi(account.token);
    api->session().onUnauthorized = [this] { ++unauthorized; };
  }

  // The callbacks and the wrapped connect capture this fixture, so a socket must not outlive it.
  // The tests keep theirs in a local variable, which is destroyed before the fixture members.
  std::unique_ptr<LiveSocket> makeSocket(Api& on) {
    SocketEndpoint endpoint = on.socketEndpoint();
    endpoint.connect = [this](const std::string& url, const std::vector<std::string>& protocols,
                              const HeaderList& headers) {
      // Stamped before connecting, so an attempt that is held or refused afterwards still counts
      // as an open.
      opens.push_back(clock.monotonicMs());
      return connectSocket(url, protocols, headers);
    };
    return std::make_unique<LiveSocket>(
        std::move(endpoint), [this](const Json& frame) { frames.push_back(frame); },
        [this](bool ready) { connections.push_back({ready, clock.monotonicMs()}); },
        [this](bool suspect) { suspects.push_back({suspect, clock.monotonicMs()}); });
  }
  // Waits in real time and leaves the virtual clock where it stands, so readiness is stamped with
  // the time of the last advance.
  bool waitReady(LiveSocket& socket) { return waitReal([&] { return socket.ready(); }); }
  // After a loss at `lostAtMs`, the next retry opens `earliest` to `latest` later, not before. The
  // bounds count from the loss, which an earlier advance may already have seen: a refusal that comes
  // back at once is handled at the virtual time its attempt opened.
  ::testing::AssertionResult retryOpensWithin(int64_t lostAtMs, Millis earliest, Millis latest) {
    const size_t before = opens.size();
    // Steps to one millisecond before the earliest allowed retry. For a loss at 10000 and an
    // earliest delay of 500 ms, a clock at 10000 moves by 499 to 10499. A clock already past that
    // point would make the step negative, so callers must not advance further after the loss.
    clock.advance(Millis(lostAtMs + earliest.count() - 1 - clock.monotonicMs()));
    if (opens.size() != before) {
      return ::testing::AssertionFailure() << "a retry opened within " << earliest.count() - 1 << " ms";
    }
    // Covers the rest of the window: in the same example from 10499 to 11000 for a latest delay of
    // 1000 ms.
    clock.advance(Millis(lostAtMs + latest.count() - clock.monotonicMs()));
    // Exactly one attempt may fall in the window; a second one would mean the back-off did not
    // hold after the first.
    if (opens.size() != before + 1) {
      return ::testing::AssertionFailure() << opens.size() - before << " retries within " << latest.count() << " ms";
    }
    // The count alone does not show when the attempt started, so its own stamp is held against
    // both bounds.
    if (opens.back() < lostAtMs + earliest.count() || opens.back() > lostAtMs + latest.count()) {
      return ::testing::AssertionFailure() << "the retry opened at " << opens.back() << ", the loss was at " << lostAtMs;
    }
    return ::testing::AssertionSuccess();
  }
  // The first retry opens 0.5 to 1 s after the loss.
  ::testing::AssertionResult firstRetryOpensWithinTheBackOff(int64_t lostAtMs) {
    return retryOpensWithin(lostAtMs, 500ms, 1000ms);
  }
  // Counting false covers more than lost channels: an attempt that fails before it was ever ready
  // also reports false, without a true before it.
  int countConnections(bool flag) const {
    int n = 0;
    for (const auto& c : connections) n += c.flag == flag ? 1 : 0;
    return n;
  }
  // Plain text pings are in this list too, as the text "ping", so a test that expects an exact
  // list must account for them.
  std::vector<std::string> clientTexts(DevService& on) {
    std::vector<std::string> texts;
    for (const auto& f : on.socketFrames()) texts.push_back(f.text);
    return texts;
  }

  DevService::Account account;
  std::unique_ptr<Api> api;
  std::vector<Json> frames;
  // One entry per readiness callback, in order. Tests that run several rounds in one body clear it
  // between rounds.
  std::vector<Change> connections;
  std::vector<Change> suspects;
  // Virtual time of each call to connect. A socket that still waits for its ticket has added
  // nothing here.
  std::vector<int64_t> opens;
  int unauthorized = 0;
};

// The home origin authorises by header, so no subprotocol is offered. The commas of the capability
// list are escaped as %2C in the query. Once ready, the socket has also registered itself as the
// one that room-key frames use.
TEST_F(SocketTest, HomeHandshakeCarriesTheTokenAndNoSubprotocol) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  auto log = service.handshakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/v1/ws?caps=people%2Ccallsmic%2Cgroupcall");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + account.token);
  EXPECT_TRUE(log[0].protocols.empty());
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].flag);
  EXPECT_EQ(api->rooms().socket(), socket.get());
}

// For another origin the ticket travels as the second subprotocol and the Authorization header
// stays away, so the home token is not shown to that origin. The peer is declared first because
// locals are destroyed in reverse order, which keeps it alive until the socket is gone.
TEST_F(SocketTest, OtherOriginHandshakeOffersTheTicketAndNoHeader) {
  DevService peer(service.peerOptions("other"));
  auto other = api->at(peer.origin());
  auto socket = makeSocket(*other);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  auto log = peer.handshakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].header("Authorization"));
  EXPECT_EQ(log[0].protocols, (std::vector<std::string>{"plimochat", "ticket." + other->tickets->ticket()}));
  // Home issues the ticket but sees no socket handshake.
  EXPECT_TRUE(service.handshakeLog().empty());
  socket->close();
}

// ---- Handshakes and tickets that the double holds back -------------------------------------------

TEST_F(SocketTest, HeldHandshakeIsSlowFromThreeSecondsUntilItCompletes) {
  // The hold catches one handshake; a later attempt in the same test goes through, which the retry
  // and wake tests below depend on.
  service.holdNext("GET", "/api/v1/ws");
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitHeld());
  EXPECT_TRUE(socket->hasChannel());
  // One millisecond short of the limit, to pin the change to exactly 3000.
  clock.advance(2999ms);
  EXPECT_FALSE(socket->slow());
  clock.advance(1ms);
  EXPECT_TRUE(socket->slow());
  EXPECT_FALSE(socket->ready());
  EXPECT_TRUE(connections.empty());
  service.release();
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_FALSE(socket->slow());
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].flag);
  // The handshake completed in real time after the release while the virtual clock stood at 3000.
  EXPECT_EQ(connections[0].atMs, 3000);
  // Readiness stopped the ten-second limit.
  clock.advance(10s);
  EXPECT_TRUE(socket->ready());
  EXPECT_EQ(opens.size(), 1u);
}

// Waking has an effect on a pending handshake once it counts as slow. It then gives up the held
// attempt, reports the loss and connects again within the same call, without back-off: the second
// open is stamped 3000, the time of the wake.
TEST_F(SocketTest, WakeOnASlowHandshakeStartsAFreshOneAtOnce) {
  service.holdNext("GET", "/api/v1/ws");
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitHeld());
  clock.advance(2s);
  socket->wake();  // not slow yet: nothing
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_TRUE(connections.empty());
  clock.advance(1s);
  ASSERT_TRUE(socket->slow());
  socket->wake();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_FALSE(connections[0].flag);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[1], 3000);
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_FALSE(socket->slow());
  // The double logs a handshake when it arrives, so the abandoned one is counted beside the one
  // that succeeded.
  EXPECT_EQ(service.handshakeLog().size(), 2u);
}

// A handshake that never completes is given up at exactly 10000. The channel is dropped and a
// retry is scheduled, which must open between 10500 and 11000.
TEST_F(SocketTest, HandshakeHeldForTenSecondsIsLostAndRetriedWithinTheBackOff) {
  service.holdNext("GET", "/api/v1/ws");
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitHeld());
  clock.advance(9999ms);
  EXPECT_TRUE(connections.empty());
  EXPECT_TRUE(socket->hasChannel());
  clock.advance(1ms);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_FALSE(connections[0].flag);
  EXPECT_EQ(connections[0].atMs, 10000);
  EXPECT_FALSE(socket->hasChannel());
  EXPECT_TRUE(socket->retryPending());
  // The retry's handshake is not held.
  ASSERT_TRUE(firstRetryOpensWithinTheBackOff(10000));
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_FALSE(socket->slow());
  EXPECT_EQ(countConnections(true), 1);
  EXPECT_EQ(countConnections(false), 1);
  EXPECT_EQ(service.handshakeLog().size(), 2u);
}

TEST_F(SocketTest, TicketHeldForTenSecondsFailsTheAttemptAndTheRetryUsesItOnceItCame) {
  DevService peer(service.peerOptions("other"));
  auto other = api->at(peer.origin());
  // The ticket is requested from home, not from the peer, so the hold is placed on the home
  // service.
  service.holdNext("POST", "/api/v1/ticket");
  auto socket = makeSocket(*other);
  socket->open();
  ASSERT_TRUE(waitHeld());
  // The attempt is under way although connect has not been called: the ten-second limit starts
  // with open and includes the wait for the ticket.
  EXPECT_TRUE(socket->opening());
  clock.advance(9999ms);
  EXPECT_TRUE(connections.empty());
  clock.advance(1ms);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_FALSE(connections[0].flag);
  EXPECT_EQ(connections[0].atMs, 10000);
  EXPECT_FALSE(socket->opening());
  EXPECT_TRUE(socket->retryPending());
  // The ticket comes late: the failed attempt makes no channel with it.
  service.release();
  ASSERT_TRUE(waitReal([&] { return !other->tickets->ticket().empty(); }));
  // Gives the late ticket a chance to cause a connection before the checks that none was made.
  scope.settle(5);
  EXPECT_TRUE(opens.empty());
  EXPECT_TRUE(peer.handshakeLog().empty());
  // The retry, within 0.5 to 1 s, takes the ticket that came.
  clock.advance(1s);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_GE(opens[0], 10500);
  EXPECT_LE(opens[0], 11000);
  ASSERT_TRUE(waitReady(*socket));
  // The late answer was kept, so the retry needed no second ticket request.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 1u);
  auto log = peer.handshakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].protocols, (std::vector<std::string>{"plimochat", "ticket." + other->tickets->ticket()}));
  socket->close();
}

// Plain text, broken JSON, an array and a binary message are all dropped without closing the
// channel. The valid object is pushed last: frames of one connection arrive in order, so its
// arrival shows that the earlier ones were already handled.
TEST_F(SocketTest, OnlyJsonObjectFramesReachTheOwner) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.pushText("pong");
  service.pushText("not json");
  service.pushText("[1,2]");
  service.pushBinary("{\"type\":\"binary\"}");
  service.pushFrame({{"type", "message"}, {"id", 1}});
  ASSERT_TRUE(waitReal([&] { return !frames.empty(); }));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["type"], "message");
  EXPECT_TRUE(socket->ready());
}

TEST_F(SocketTest, FrameSentDuringTheHandshakeGoesOutOnReadiness) {
  auto socket = makeSocket(*api);
  socket->send({{"type", "dropped"}});  // no channel yet: dropped
  socket->open();
  ASSERT_TRUE(socket->hasChannel());
  ASSERT_FALSE(socket->ready());
  // The expected text has type before chat, which is the order of insertion. A Json type that
  // sorts its keys would write chat first and fail the comparison.
  Json typing = Json::object();
  typing["type"] = "typing";
  typing["chat"] = 5;
  socket->send(typing);
  ASSERT_TRUE(waitReady(*socket));
  ASSERT_TRUE(waitReal([&] { return !service.socketFrames().empty(); }));
  // The exact list also shows that the frame sent before open was not kept for later.
  EXPECT_EQ(clientTexts(service), (std::vector<std::string>{"{\"type\":\"typing\",\"chat\":5}"}));
}

// The timeline with no pong: ping at 25000, suspect at 30000, lost at 35000. Each edge is
// approached with 4999 ms and crossed with one more.
TEST_F(SocketTest, SilentServerIsSuspectAtFiveSecondsAndLostAtTenThenRetried) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.silentPings(true);
  clock.advance(25s);  // the first ping
  // The ping has to reach the double in real time before the clock moves on; otherwise the test
  // could run past the deadlines without a ping having been seen.
  ASSERT_TRUE(waitReal([&] { return clientTexts(service) == std::vector<std::string>{"ping"}; }));
  clock.advance(4999ms);
  EXPECT_TRUE(suspects.empty());
  clock.advance(1ms);
  ASSERT_EQ(suspects.size(), 1u);
  EXPECT_TRUE(suspects[0].flag);
  EXPECT_EQ(suspects[0].atMs, 30000);
  EXPECT_TRUE(socket->suspect());
  clock.advance(4999ms);
  EXPECT_TRUE(socket->ready());
  clock.advance(1ms);
  EXPECT_FALSE(socket->ready());
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_FALSE(connections[1].flag);
  EXPECT_EQ(connections[1].atMs, 35000);
  // Losing the channel also withdraws the suspicion, so the owner gets a false and is not left
  // with a stale warning.
  ASSERT_EQ(suspects.size(), 2u);
  EXPECT_FALSE(suspects[1].flag);
  EXPECT_TRUE(socket->retryPending());
  ASSERT_TRUE(firstRetryOpensWithinTheBackOff(35000));
  service.silentPings(false);
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_EQ(countConnections(false), 1);
  EXPECT_EQ(countConnections(true), 2);
  // Readiness resets the retry count, so the next loss starts again with the shortest back-off.
  EXPECT_EQ(socket->retries(), 0);
}

// Close code 4001 from home means the session was refused. The socket reports it once through
// onUnauthorized, leaves the room-key routing and is closed for good.
TEST_F(SocketTest, RefusedSessionCodeFromHomeClosesForGood) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.closeSockets(4001);
  ASSERT_TRUE(waitReal([&] { return socket->closed(); }));
  EXPECT_EQ(unauthorized, 1);
  EXPECT_EQ(countConnections(false), 1);
  EXPECT_EQ(api->rooms().socket(), nullptr);
  // Two minutes are far longer than the first back-off, so a scheduled retry would show. The wake
  // and open calls after it must have no effect either.
  clock.advance(2min);
  socket->wake();
  socket->open();
  clock.advance(1min);
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_EQ(service.handshakeLog().size(), 1u);
}

// The same code 4001 from another origin does not speak for the home session: the unauthorised
// callback stays silent and the socket reconnects.
TEST_F(SocketTest, RefusedSessionCodeFromAnotherOriginIsAnOrdinaryLoss) {
  DevService peer(service.peerOptions("other"));
  auto other = api->at(peer.origin());
  auto socket = makeSocket(*other);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  peer.closeSockets(4001);
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }));
  EXPECT_FALSE(socket->closed());
  EXPECT_EQ(unauthorized, 0);
  // The loss came while the virtual clock stood at 0, so one second reaches the end of the first
  // back-off window of 500 to 1000 ms.
  clock.advance(1s);
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_EQ(peer.handshakeLog().size(), 2u);
  socket->close();
}

// Counterpart of the two 4001 tests: code 4000 from home leaves the session alone and leads to a
// normal retry.
TEST_F(SocketTest, OtherCloseCodesFromHomeAreOrdinaryLosses) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.closeSockets(4000);
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }));
  EXPECT_FALSE(socket->closed());
  EXPECT_EQ(unauthorized, 0);
  clock.advance(1s);
  ASSERT_TRUE(waitReady(*socket));
}

TEST_F(SocketTest, DroppedConnectionIsLostAndRetried) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.dropSockets();
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }));
  clock.advance(1s);
  ASSERT_TRUE(waitReady(*socket));
  EXPECT_EQ(service.handshakeLog().size(), 2u);
}

TEST_F(SocketTest, RefusedHandshakeFailsTheAttemptAndRetriesWithBackOff) {
  api->session().token = "not-a-session";
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }));
  EXPECT_FALSE(socket->closed());
  EXPECT_TRUE(socket->retryPending());
  ASSERT_TRUE(firstRetryOpensWithinTheBackOff(connections[0].atMs));
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 2; }));
  // The second retry waits 1 to 2 s after the second refusal.
  EXPECT_TRUE(retryOpensWithin(connections[1].atMs, 1000ms, 2000ms));
  EXPECT_EQ(unauthorized, 0);
}

// A message that grows by continuation frames past the limit of a whole message: the client stops
// reading it there and loses the channel, then opens a fresh one.
TEST_F(SocketTest, MessageOverTheLimitClosesTheChannel) {
  constexpr int64_t kFrame = 64 * 1024;
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  // Three times the limit, in frames of 65536 bytes, so the client has to stop long before the run
  // is complete.
  ASSERT_EQ(service.pushUnending(kFrame, 3 * int64_t(LiveSocket::kMostMessageBytes)), 1);
  ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }, 20000));
  // The client's loss and the end of the double's write are noticed separately, so both are
  // awaited.
  ASSERT_TRUE(waitReal([&] { return !service.unendingRuns()[0]["ended"].is_null(); }));
  // The client stopped reading: the double could not write the rest.
  EXPECT_EQ(service.unendingRuns()[0]["ended"], "cut");
  EXPECT_TRUE(frames.empty());
  clock.advance(1s);
  ASSERT_TRUE(waitReady(*socket));
  service.pushFrame({{"type", "after"}});
  ASSERT_TRUE(waitReal([&] { return frames.size() == 1; }));
  EXPECT_EQ(frames[0]["type"], "after");
}

// A message just under the limit, in many frames, arrives whole.
TEST_F(SocketTest, MessageInManyFramesUpToTheLimitArrives) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  // Unending runs carry text that is not JSON: the owner never sees them, the channel stays.
  ASSERT_EQ(service.pushUnending(64 * 1024, int64_t(LiveSocket::kMostMessageBytes)), 1);
  ASSERT_TRUE(waitReal([&] { return !service.unendingRuns()[0]["ended"].is_null(); }, 20000));
  EXPECT_EQ(service.unendingRuns()[0]["ended"], "complete");
  // This object follows the long run on the same connection. It being the first and only frame
  // received shows that the run was read to its end and then dropped.
  service.pushFrame({{"type", "after"}});
  ASSERT_TRUE(waitReal([&] { return frames.size() == 1; }));
  EXPECT_TRUE(socket->ready());
  EXPECT_EQ(countConnections(false), 0);
}

// A further origin that answers its handshake with a redirect to a third host: the handshake is never
// followed, so the third host sees nothing of the origin's ticket; the attempt fails and is retried.
TEST_F(SocketTest, HandshakeRedirectIsNeverFollowed) {
  DevService peer(service.peerOptions("other"));
  DevService third;
  auto other = api->at(peer.origin());
  // Both an http and a ws target are tried, since a client might treat the two kinds of redirect
  // differently.
  for (const std::string scheme : {"http", "ws"}) {
    SCOPED_TRACE(scheme);
    // The wait below expects exactly one loss, so the entry of the previous round has to go.
    connections.clear();
    std::string target = third.socketUrl();
    // Replaces everything before the first colon, so only the scheme changes and host, port and
    // path still point at the third service.
    target.replace(0, target.find(':'), scheme);
    Rule redirect;
    redirect.method = "GET";
    redirect.path = "/api/v1/ws";
    redirect.status = 302;
    redirect.headers = {{"Location", target}};
    peer.addRule(redirect);
    auto socket = makeSocket(*other);
    socket->open();
    ASSERT_TRUE(waitReal([&] { return countConnections(false) == 1; }));
    EXPECT_FALSE(socket->ready());
    EXPECT_TRUE(socket->retryPending());
    EXPECT_EQ(peer.handshakeLog().size(), 1u);
    // Keeps the count of one handshake valid for the next scheme.
    peer.clearLog();
    socket->close();
  }
  EXPECT_TRUE(third.handshakeLog().empty());
  EXPECT_TRUE(third.requestLog().empty());
}

// A wake sends a ping at once and gives the server a time limit for its answer. The first wake, at
// 0, sets the check at 4000; the second, at 1000 with 2 s of patience, brings it forward to 3000.
// The socket is still ready at 2999 and lost at 3000.
TEST_F(SocketTest, WakeChecksAReadySocketWithAPing) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.silentPings(true);
  socket->wake();
  ASSERT_TRUE(waitReal([&] { return clientTexts(service) == std::vector<std::string>{"ping"}; }));
  clock.advance(1s);
  socket->wake(2s);  // moves the check from 4 s to 3 s
  clock.advance(1999ms);
  EXPECT_TRUE(socket->ready());
  clock.advance(1ms);
  EXPECT_FALSE(socket->ready());
  EXPECT_EQ(countConnections(false), 1);
}

// The first wake sets the check at 4000. The second, at 1000, would put it at 5000 but may not
// postpone it, so the loss still comes at 4000. Repeated wakes therefore cannot keep a dead
// channel alive.
TEST_F(SocketTest, SecondWakeWithTheDefaultPatienceKeepsTheFirstCheck) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  service.silentPings(true);
  socket->wake();
  clock.advance(1s);
  socket->wake();
  clock.advance(2999ms);
  EXPECT_TRUE(socket->ready());
  clock.advance(1ms);
  EXPECT_FALSE(socket->ready());
}

TEST_F(SocketTest, AnswerToAWakeCancelsTheCheck) {
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  socket->wake();
  ASSERT_TRUE(waitReal([&] { return service.socketFrames().size() == 1; }));
  // The pong arrives in real time; then the whole patience passes without a loss.
  scope.settle(30);
  // Ten seconds pass the wake check at 4 s but stay short of the regular ping at 25 s, so no other
  // deadline interferes.
  clock.advance(10s);
  EXPECT_TRUE(socket->ready());
  EXPECT_EQ(countConnections(false), 0);
}

TEST_F(SocketTest, RoomKeyFramesTravelThroughTheReadySocket) {
  std::vector<bool> roomConnections;
  sigc::connection connection = api->rooms().connections().connect([&](bool up) { roomConnections.push_back(up); });
  auto socket = makeSocket(*api);
  socket->open();
  ASSERT_TRUE(waitReady(*socket));
  api->rooms().send({{"type", "room_key_offer"}, {"session", "s1"}});
  // The result is ignored on purpose: if the wait fails, the size check that follows prints what
  // was sent.
  waitReal([&] { return service.socketFrames().size() == 1; }, 2000);
  auto sent = clientTexts(service);
  ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
  EXPECT_EQ(nlohmann::json::parse(sent[0])["session"], "s1");

  service.pushFrame({{"type", "room_key_share"}, {"session", "s1"}, {"n", 1}});
  ASSERT_TRUE(waitReal([&] { return frames.size() == 1; }));
  std::vector<Json> got;
  // The share frame came in before this listener existed. It was held for session s1 and is
  // delivered during the call to listen, so the result can be checked directly afterwards. The
  // socket's owner received the same frame as well.
  auto cancel = api->rooms().listen("s1", [&](const Json& f) { got.push_back(f); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["n"], 1);

  socket->close();
  EXPECT_EQ(roomConnections, (std::vector<bool>{true, false}));
  api->rooms().send({{"type", "room_key_offer"}, {"session", "s1"}});  // dropped
  cancel();
  // The slot holds a reference to the local roomConnections, while the signal belongs to api,
  // which lives longer. Left connected, a later change would write into a destroyed vector.
  connection.disconnect();
}

}  // namespace
}  // namespace plimo::testing
