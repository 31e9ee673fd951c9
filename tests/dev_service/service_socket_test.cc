// The running service double's live socket over real WebSocket on 127.0.0.1: both handshakes,
// ping and pong, closes, drops, pushed frames and the socket logs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Holds a service and two accounts but opens no socket, because the handshake itself is what many
// of the tests examine. Each test connects on its own and reads the greeting before it looks for
// other frames.
class ServiceSocketTest : public ::testing::Test {
 protected:
  ServiceSocketTest() : ann(service.createAccount("ann")), bob(service.createAccount("bob")) {}

  // Connects the way a client of the account's own service does, with the token in a header and no
  // subprotocol. A refused handshake gives null, and `status` then holds the HTTP status.
  std::unique_ptr<TestSocket> connectHome(const DevService::Account& account, unsigned* status = nullptr) {
    return TestSocket::connect(loop, service.socketUrl(), {}, bearer(account.token), status);
  }

  // The next frame that is not the greeting every socket gets first.
  std::optional<std::string> nextAfterHello(TestSocket& socket) {
    auto first = socket.next();
    if (first && parsedFrame(first)["type"] == "hello") return socket.next();
    return first;
  }

  // Must stay above the accounts, which the constructor creates through it.
  DevService service;
  LoopClient loop;
  DevService::Account ann;
  DevService::Account bob;
};

TEST_F(ServiceSocketTest, HomeHandshakeWithBearerIsGreetedWithTheSyncMark) {
  // Pushed while nobody is connected: it moves Ann's mark from 0 to 1, and the greeting must
  // report that.
  service.pushEvent({{"type", "read"}}, ann.id);
  auto socket = connectHome(ann);
  ASSERT_TRUE(socket);
  // No subprotocol was offered, so none may be chosen.
  EXPECT_EQ(socket->protocol(), "");
  auto hello = parsedFrame(socket->next());
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_TRUE(hello["sync"]["epoch"].is_string());
  EXPECT_EQ(hello["sync"]["pts"], 1);

  auto log = service.handshakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].accepted);
  EXPECT_EQ(log[0].status, 101);
  EXPECT_EQ(log[0].account, ann.id);
  // The path is logged as sent, query included and still escaped; %2C is a comma.
  EXPECT_EQ(log[0].path, "/api/v1/ws?caps=people%2Ccallsmic%2Cgroupcall");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + ann.token);
  EXPECT_TRUE(log[0].protocols.empty());
  EXPECT_TRUE(service.requestLog().empty()) << "handshakes have their own log";
  ASSERT_EQ(service.sockets().size(), 1u);
  EXPECT_EQ(service.sockets()[0].account, ann.id);
}

TEST_F(ServiceSocketTest, OtherOriginHandshakeWithTicketSubprotocol) {
  // A second service built from the first one's peer options, so that it accepts tickets the first
  // one issues.
  DevService second(service.peerOptions("second"));
  // The ticket is asked for with the second service's origin and is good only there; the refusal
  // test below presents one to the wrong service.
  std::string ticket = service.call("POST", "/api/v1/ticket", {{"url", second.origin()}}, bearer(ann.token))
                           .json()["ticket"];
  auto socket = TestSocket::connect(loop, second.socketUrl(), {"plimochat", "ticket." + ticket});
  ASSERT_TRUE(socket);
  // Of the two offered subprotocols only the plain name is chosen; the one carrying the ticket is
  // not echoed.
  EXPECT_EQ(socket->protocol(), "plimochat");
  EXPECT_EQ(parsedFrame(socket->next())["type"], "hello");

  auto log = second.handshakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].protocols, (std::vector<std::string>{"plimochat", "ticket." + ticket}));
  EXPECT_FALSE(log[0].header("authorization"));
  // The ticket alone tells the second service whose socket this is, and the account id is the same
  // on both.
  EXPECT_EQ(log[0].account, ann.id);
  // The result is the number of sockets the frame was sent to.
  EXPECT_EQ(second.pushFrame({{"type", "typing"}}, ann.id), 1) << "the visitor's socket belongs to its account";
  EXPECT_EQ(parsedFrame(socket->next())["type"], "typing");
}

TEST_F(ServiceSocketTest, RefusedHandshakes) {
  DevService second(service.peerOptions("second"));
  std::string forSecond = service.call("POST", "/api/v1/ticket", {{"url", second.origin()}}, bearer(ann.token))
                              .json()["ticket"];
  // Each case is one handshake against the first service. The last one has a well-formed ticket
  // that was issued for the second service.
  struct Case {
    const char* what;
    std::vector<std::string> protocols;
    HeaderList headers;
    unsigned status;
  } cases[] = {
      {"no credentials", {}, {}, 401},
      {"unknown token", {}, bearer("nope"), 401},
      {"ticket of another origin", {"plimochat", "ticket." + forSecond}, {}, 401},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a status left by the case before cannot make this one pass.
    unsigned status = 0;
    EXPECT_FALSE(TestSocket::connect(loop, service.socketUrl(), c.protocols, c.headers, &status)) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
  auto log = service.handshakeLog();
  // Refused handshakes are logged like accepted ones, one entry per case, but leave no open
  // socket.
  ASSERT_EQ(log.size(), 3u);
  for (const auto& entry : log) {
    EXPECT_EQ(entry.status, 401);
    EXPECT_FALSE(entry.accepted);
  }
  EXPECT_TRUE(service.sockets().empty());

  unsigned status = 0;
  // The added character spoils an otherwise good ticket, so this is refused as a matter of
  // credentials with 401. The next attempt has a good ticket and a badly formed offer, hence 400.
  EXPECT_FALSE(TestSocket::connect(loop, second.socketUrl(), {"plimochat", "ticket." + forSecond + "x"}, {}, &status));
  EXPECT_EQ(status, 401u) << "a tampered ticket";
  EXPECT_FALSE(TestSocket::connect(loop, second.socketUrl(), {"ticket." + forSecond}, {}, &status));
  EXPECT_EQ(status, 400u) << "a good ticket, but the plimochat subprotocol is missing";
  // Waits for the log entry of the last refusal, which the client may learn of first.
  ASSERT_TRUE(loop.spinUntil([&] { return second.handshakeLog().back().status == 400; }));
  EXPECT_TRUE(second.sockets().empty());
}

TEST_F(ServiceSocketTest, PingIsAnsweredWithPongUntilPingsAreSilenced) {
  auto socket = connectHome(ann);
  ASSERT_TRUE(socket);
  // Takes the greeting off the queue, so the next frame read is the answer to the ping.
  socket->next();
  // Ping and pong here are plain text frames, neither JSON nor the protocol's own control frames.
  socket->send("ping");
  EXPECT_EQ(socket->next(), "pong");

  service.silentPings(true);
  socket->send("ping");
  // Once the service has logged the second ping, anything it would answer is already on its way;
  // a marker pushed after that must be the next frame.
  ASSERT_TRUE(loop.spinUntil([&] { return service.socketFrames().size() == 2; }));
  // Without an account the text goes to every open socket.
  service.pushText("marker");
  EXPECT_EQ(socket->next(), "marker");

  service.silentPings(false);
  socket->send("ping");
  EXPECT_EQ(socket->next(), "pong");

  auto frames = service.socketFrames();
  // The silenced ping is logged too: silence stops the answer, not the record. Greetings, pongs
  // and the marker are absent because only frames from clients are kept.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].text, "ping");
  EXPECT_EQ(frames[0].account, ann.id);
  EXPECT_FALSE(frames[0].binary);
}

TEST_F(ServiceSocketTest, ClientFramesAreLogged) {
  auto socket = connectHome(ann);
  ASSERT_TRUE(socket);
  socket->send(R"({"type":"typing","bot_id":5})");
  ASSERT_TRUE(loop.spinUntil([&] { return !service.socketFrames().empty(); }));
  auto frame = service.socketFrames()[0];
  // Compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(nlohmann::json::parse(frame.text), (nlohmann::json{{"type", "typing"}, {"bot_id", 5}}));
  // The log entry carries the id of the open socket it came from, which ties the two lists
  // together.
  EXPECT_EQ(frame.socket, service.sockets()[0].id);
  service.clearLog();
  EXPECT_TRUE(service.socketFrames().empty());
  EXPECT_TRUE(service.handshakeLog().empty());
}

TEST_F(ServiceSocketTest, CloseWithCode) {
  auto annSocket = connectHome(ann);
  auto bobSocket = connectHome(bob);
  ASSERT_TRUE(annSocket && bobSocket);
  // Returns how many sockets it closed. Two are open and one is Ann's, so the result is 1 and
  // Bob's stays open.
  EXPECT_EQ(service.closeSockets(4001, ann.id, "session refused"), 1);
  ASSERT_TRUE(annSocket->waitClosed());
  EXPECT_EQ(annSocket->closeCode(), 4001);
  EXPECT_FALSE(bobSocket->closed());
  // The client can see its close before the service has forgotten the socket. Without this wait
  // the next call might still count Ann's and return 2.
  ASSERT_TRUE(loop.spinUntil([&] { return service.sockets().size() == 1; }));

  // With no account given, every socket still open is closed.
  EXPECT_EQ(service.closeSockets(1000), 1);
  ASSERT_TRUE(bobSocket->waitClosed());
  EXPECT_EQ(bobSocket->closeCode(), 1000);
}

TEST_F(ServiceSocketTest, DroppedSocketClosesWithoutACloseFrame) {
  auto socket = connectHome(ann);
  ASSERT_TRUE(socket);
  EXPECT_EQ(service.dropSockets(), 1);
  ASSERT_TRUE(socket->waitClosed());
  // No close frame means no code from the other end. Code 1006, the abnormal one, is never sent on
  // the wire; the client's side reports it, or 0.
  unsigned short code = socket->closeCode();
  EXPECT_TRUE(code == 0 || code == SOUP_WEBSOCKET_CLOSE_ABNORMAL) << code;
  EXPECT_TRUE(service.sockets().empty());
}

TEST_F(ServiceSocketTest, PushedFramesReachOnlyTheChosenAccount) {
  auto annSocket = connectHome(ann);
  auto bobSocket = connectHome(bob);
  ASSERT_TRUE(annSocket && bobSocket);
  // Both greetings are read first, so that the frames compared below are the pushed ones.
  annSocket->next();
  bobSocket->next();

  EXPECT_EQ(service.pushFrame({{"type", "prefs"}, {"x", 1}}, bob.id), 1);
  EXPECT_EQ(parsedFrame(bobSocket->next()), (nlohmann::json{{"type", "prefs"}, {"x", 1}}));
  // Reaches both sockets and serves as a marker: had the prefs frame gone to Ann as well, she
  // would read it before this.
  EXPECT_EQ(service.pushText("not json"), 2);
  EXPECT_EQ(annSocket->next(), "not json") << "the prefs frame never reached ann";
  EXPECT_EQ(bobSocket->next(), "not json");

  auto first = service.pushEvent({{"type", "read"}, {"bot_id", 5}}, ann.id);
  // The last argument is how many points the event takes. The mark stands at 1, so this event ends
  // at 1 + 3 = 4; its pts is the last point it covers.
  auto second = service.pushEvent({{"type", "read"}, {"bot_id", 5}}, ann.id, 3);
  EXPECT_EQ(first["pts"], 1);
  EXPECT_EQ(second["pts"], 4);
  EXPECT_EQ(second["pts_count"], 3);
  EXPECT_EQ(parsedFrame(annSocket->next())["pts"], 1);
  EXPECT_EQ(parsedFrame(annSocket->next())["pts"], 4);

  service.skipPts(ann.id, 10);
  // The mark was 4, the skip took it to 14 without a frame, and this event takes 15.
  EXPECT_EQ(service.pushEvent({{"type", "read"}}, ann.id)["pts"], 15) << "a gap the client must notice";
  // A new epoch starts the count again at 0, so a pts has meaning only together with its epoch.
  EXPECT_EQ(service.newEpoch(ann.id, "e2"), (nlohmann::json{{"epoch", "e2"}, {"pts", 0}}));
}

TEST_F(ServiceSocketTest, HeldHandshakeConnectsOnRelease) {
  service.holdNext("GET", "/api/v1/ws");
  // begin() returns while the handshake is still under way, which lets the test act in between;
  // finish() waits for the outcome.
  auto attempt = TestSocket::begin(loop, service.socketUrl(), {}, bearer(ann.token));
  ASSERT_TRUE(loop.spinUntil([&] { return !service.held().empty(); }));
  // Gives a handshake that was not really held time to complete, so that the check below would
  // catch it.
  loop.spinFor(50);
  EXPECT_FALSE(attempt->done);
  service.release();
  auto socket = TestSocket::finish(loop, attempt);
  ASSERT_TRUE(socket);
  EXPECT_EQ(parsedFrame(socket->next())["type"], "hello");
}

TEST_F(ServiceSocketTest, FailedAndHeldThenRefusedHandshakes) {
  // Applies to the next matching request only; the later handshakes are not failed by it.
  service.failNext("GET", "/api/v1/ws", 503, {{"Retry-After", "5"}});
  unsigned status = 0;
  EXPECT_FALSE(connectHome(ann, &status));
  EXPECT_EQ(status, 503u);

  // Held, then refused because the session ended meanwhile: the accepted upgrade is taken back.
  service.holdNext("GET", "/api/v1/ws");
  auto attempt = TestSocket::begin(loop, service.socketUrl(), {}, bearer(ann.token));
  ASSERT_TRUE(loop.spinUntil([&] { return !service.held().empty(); }));
  // Must come between the hold and the release, so that the session is good when the request
  // arrives and gone when it is answered.
  service.revokeSessions(ann.id);
  service.release();
  EXPECT_FALSE(TestSocket::finish(loop, attempt, &status));
  EXPECT_EQ(status, 401u);
  EXPECT_TRUE(service.sockets().empty());
  // Only Ann's sessions were ended, so Bob's token still works.
  EXPECT_TRUE(connectHome(bob)) << "the service still takes sockets";
}

// The demo world with the demo account's socket open (its greeting read), and its bot chat: the
// double's key for it and the id the account sees.
class DemoSocketTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may rely on an open socket and
  // a known bot chat.
  void SetUp() override {
    socket = TestSocket::connect(loop, demo.socketUrl(), {}, bearer(demo.demoToken()));
    ASSERT_TRUE(socket);
    // With the greeting out of the way, the first frame a test reads is the first one it caused.
    ASSERT_EQ(parsedFrame(socket->next())["type"], "hello");
    me = demo.call("GET", "/api/v1/me", {}, bearer(demo.demoToken())).json()["user"]["id"];
    // The control view gives both numbers: "id" is the key the control routes take for the chat,
    // "seen_as" the id under which the account sees the bot.
    const auto chats = demo.control("GET", "/_control/chats?account=" + std::to_string(me));
    for (const auto& chat : chats["chats"]) {
      if (chat["kind"] == "bot") {
        botChat = chat["id"];
        botId = chat["seen_as"];
      }
    }
    // Still 0 if the loop met no bot chat.
    ASSERT_NE(botChat, 0);
  }
  // Static, because it runs in a member's initialiser, before the fixture is complete.
  static DevService::Options demoOptions() {
    DevService::Options options;
    options.demo = true;
    return options;
  }

  DevService demo{demoOptions()};
  LoopClient loop;
  std::unique_ptr<TestSocket> socket;
  int64_t me = 0;
  int64_t botChat = 0;
  int64_t botId = 0;
};

TEST_F(DemoSocketTest, EchoBotAnswersOnTheSocket) {
  // Sent in the account's own name. The socket gets this message first and the bot's echo second.
  demo.control("POST", "/_control/messages", {{"chat", botChat}, {"from", me}, {"text", "xin chào bot"}});
  auto own = parsedFrame(socket->next());
  EXPECT_EQ(own["type"], "message");
  EXPECT_EQ(own["message"]["sender"], "user");
  auto echo = parsedFrame(socket->next());
  EXPECT_EQ(echo["message"]["sender"], "bot");
  EXPECT_EQ(echo["message"]["bot_id"], botId);
  EXPECT_EQ(echo["message"]["text"], "xin chào bot");
  // The two messages take neighbouring points: if the first has pts 7, the echo has 8.
  EXPECT_EQ(echo["pts"], own["pts"].get<int64_t>() + 1);
}

TEST_F(DemoSocketTest, AListOfTextsStoresOneMessageEachInOrderWithItsFrame) {
  // Sent as the bot, so no echo mixes with the frames; the three read below are the three texts.
  const auto answer = demo.control("POST", "/_control/messages", {{"chat", botChat}, {"from", botId}, {"texts", {"một", "hai", "ba"}}});
  const auto ids = answer.at("ids").get<std::vector<int64_t>>();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  for (size_t i = 0; i < ids.size(); ++i) {
    auto frame = parsedFrame(socket->next());
    EXPECT_EQ(frame["message"]["id"], ids[i]);
    EXPECT_EQ(frame["message"]["text"], (std::vector<std::string>{"một", "hai", "ba"})[i]);
  }
  // Nothing but texts, and at least one.
  for (const nlohmann::json& texts : {nlohmann::json::array(), nlohmann::json{"bốn", 5}, nlohmann::json("năm")}) {
    // Tries an empty list, a list with a number in it and a bare text. call() is used because the
    // status is what matters.
    EXPECT_EQ(demo.call("POST", "/_control/messages", {{"chat", botChat}, {"from", botId}, {"texts", texts}}).status, 400)
        << texts.dump();
  }
}

TEST_F(DemoSocketTest, ANewMessageTellsItsReceiverTheUnreadCountAndItsSenderNone) {
  demo.control("POST", "/_control/messages", {{"chat", botChat}, {"from", me}, {"text", "đếm giúp"}});
  auto own = parsedFrame(socket->next());
  EXPECT_FALSE(own.contains("unread"));
  auto echo = parsedFrame(socket->next());
  ASSERT_EQ(echo["message"]["sender"], "bot");
  ASSERT_TRUE(echo.contains("unread"));
  // Stays -1 if no row of the chat list matches, which cannot equal an unread count of at least 1.
  int64_t listed = -1;
  const auto rows = demo.call("GET", "/api/v1/chats", {}, bearer(demo.demoToken())).json();
  for (const auto& row : rows["chats"]) {
    if (row.contains("bot") && row["bot"].is_object() && row["bot"]["id"] == botId) listed = row["unread"];
  }
  // A lower bound, since messages unread from before may be counted too; the exact number is
  // checked against the chat list.
  EXPECT_GE(echo["unread"].get<int64_t>(), 1);
  EXPECT_EQ(echo["unread"].get<int64_t>(), listed);
}

}  // namespace
}  // namespace plimo::testing
