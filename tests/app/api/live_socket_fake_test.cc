// The live socket's state machine on channels the test drives by hand: timers, back-off, wake,
// frame handling and close; and the routing of room-key frames on Api.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api.h"
#include "app/async/deferred.h"
#include "app/live_socket.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

struct Wire {
  SocketChannel::Listener listener;
  std::vector<std::string> sent;
  bool closed = false;
  bool throwOnSend = false;
  std::optional<int> code;

  void ready() {
    if (auto f = listener.ready) f();
  }
  void frame(std::string text, bool isText = true) {
    if (auto f = listener.frame) f(plimo::SocketFrame{isText, std::move(text)});
  }
  void end(std::optional<int> closeCode = std::nullopt) {
    code = closeCode;
    if (auto f = listener.ended) f();
  }
};

class FakeChannel : public SocketChannel {
 public:
  explicit FakeChannel(std::shared_ptr<Wire> wire) : _wire(std::move(wire)) {}
  void listen(Listener listener) override { _wire->listener = std::move(listener); }
  void cancelListen() override { _wire->listener = {}; }
  void sendText(std::string text) override {
    if (_wire->throwOnSend || _wire->closed) throw std::runtime_error("closed");
    _wire->sent.push_back(std::move(text));
  }
  std::optional<int> closeCode() const override { return _wire->code; }
  void close() override { _wire->closed = true; }

 private:
  std::shared_ptr<Wire> _wire;
};

class FakeSocketTest : public LoopTest {
 protected:
  FakeSocketTest() {
    Api::Options options;
    options.origin = kit::parseOrigin("http://127.0.0.1:1");
    api = std::make_unique<Api>(clock, std::move(options));
    api->session().token = "tok";
    api->session().onUnauthorized = [this] { ++unauthorized; };
  }

  std::unique_ptr<LiveSocket> makeSocket(Api& on, double random = 0.5) {
    LiveSocket::Options options;
    options.connect = [this](const std::string&, const std::vector<std::string>& protocols,
                             const HeaderList&) {
      opens.push_back(clock.monotonicMs());
      offered.push_back(protocols);
      wires.push_back(std::make_shared<Wire>());
      return std::make_unique<FakeChannel>(wires.back());
    };
    options.random = [random] { return random; };
    return std::make_unique<LiveSocket>(
        on, [this](const Json& frame) { frames.push_back(frame); },
        [this](bool ready) { connections.push_back(ready); },
        [this](bool suspect) { suspects.push_back(suspect); }, std::move(options));
  }
  std::unique_ptr<LiveSocket> readySocket() {
    auto socket = makeSocket(*api);
    socket->open();
    wires.back()->ready();
    EXPECT_TRUE(socket->ready());
    return socket;
  }
  // Advances until the next open; the time it took.
  int64_t untilNextOpen() {
    size_t before = opens.size();
    int64_t start = clock.monotonicMs();
    while (opens.size() == before && clock.monotonicMs() - start < 120000) clock.advance(1ms);
    return clock.monotonicMs() - start;
  }

  std::unique_ptr<Api> api;
  std::vector<std::shared_ptr<Wire>> wires;
  std::vector<int64_t> opens;
  std::vector<std::vector<std::string>> offered;
  std::vector<Json> frames;
  std::vector<bool> connections;
  std::vector<bool> suspects;
  int unauthorized = 0;
};

// ---- Opening ---------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, SlowFlagIsSetAfterThreeSecondsOfHandshake) {
  auto fast = makeSocket(*api);
  fast->open();
  clock.advance(2900ms);
  wires.back()->ready();
  EXPECT_FALSE(fast->slow());
  clock.advance(10s);
  EXPECT_FALSE(fast->slow());

  auto slow = makeSocket(*api);
  slow->open();
  clock.advance(3500ms);
  EXPECT_TRUE(slow->slow());
  wires.back()->ready();
  EXPECT_FALSE(slow->slow());
  EXPECT_TRUE(slow->ready());
}

TEST_F(FakeSocketTest, HandshakeThatNeverCompletesIsLostAfterTenSeconds) {
  auto socket = makeSocket(*api);
  socket->open();
  clock.advance(9999ms);
  EXPECT_TRUE(connections.empty());
  clock.advance(1ms);
  EXPECT_EQ(connections, (std::vector<bool>{false}));
  EXPECT_TRUE(wires[0]->closed);
  EXPECT_TRUE(socket->retryPending());
}

TEST_F(FakeSocketTest, TicketThatNeverComesFailsTheAttemptAfterTenSeconds) {
  async::Deferred<Ticket> never;
  Api::Options options;
  options.origin = kit::parseOrigin("http://127.0.0.1:2");
  options.tickets = std::make_shared<TicketBox>([never] { return never.wait(); });
  Api other(clock, std::move(options));
  auto socket = makeSocket(other);
  socket->open();
  EXPECT_TRUE(socket->opening());
  clock.advance(10s);
  EXPECT_EQ(connections, (std::vector<bool>{false}));
  EXPECT_FALSE(socket->opening());
  EXPECT_TRUE(opens.empty());
  EXPECT_TRUE(socket->retryPending());
}

TEST_F(FakeSocketTest, FailedTicketFetchFailsTheAttempt) {
  Api::Options options;
  options.origin = kit::parseOrigin("http://127.0.0.1:2");
  options.tickets = std::make_shared<TicketBox>([]() -> async::Task<Ticket> {
    throw ApiException::noConnection();
    co_return Ticket{};
  });
  Api other(clock, std::move(options));
  auto socket = makeSocket(other);
  socket->open();
  scope.settle(1);
  EXPECT_EQ(connections, (std::vector<bool>{false}));
  EXPECT_TRUE(opens.empty());
}

TEST_F(FakeSocketTest, OtherOriginOffersTheTicketSubprotocols) {
  Api::Options options;
  options.origin = kit::parseOrigin("http://127.0.0.1:2");
  options.tickets = std::make_shared<TicketBox>(
      []() -> async::Task<Ticket> { co_return Ticket{"T1", 4102444800000}; }, [] { return 0; });
  Api other(clock, std::move(options));
  auto socket = makeSocket(other);
  socket->open();
  scope.settle(1);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], (std::vector<std::string>{"plimochat", "ticket.T1"}));
}

TEST_F(FakeSocketTest, OpenDoesNothingWhileAnAttemptRunsOrAChannelExists) {
  auto socket = makeSocket(*api);
  socket->open();
  socket->open();
  EXPECT_EQ(opens.size(), 1u);
  wires[0]->ready();
  socket->open();
  EXPECT_EQ(opens.size(), 1u);
}

// ---- Back-off --------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, RetryDelaysGrowWithJitterAndStartAgainAfterReadiness) {
  struct Case {
    double random;
    std::vector<int64_t> delays;
  } cases[] = {
      {0.0, {500, 1000, 2000, 4000, 7500, 15000, 15000}},
      {0.5, {750, 1500, 3000, 6000, 11250, 22500, 22500}},
      {0.9999, {1000, 2000, 4000, 8000, 14999, 29999, 29999}},
  };
  for (const auto& c : cases) {
    opens.clear();
    wires.clear();
    auto socket = makeSocket(*api, c.random);
    socket->open();
    std::vector<int64_t> delays;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      wires.back()->end();  // the handshake fails at once
      delays.push_back(untilNextOpen());
    }
    EXPECT_EQ(delays, c.delays) << c.random;
    // A readiness starts the back-off again.
    wires.back()->ready();
    wires.back()->end();
    EXPECT_EQ(untilNextOpen(), c.delays[0]) << c.random;
  }
}

// ---- Pings and suspicion ---------------------------------------------------------------------------

TEST_F(FakeSocketTest, AnyFrameWithinFiveSecondsOfAPingKeepsTheSocketUnsuspected) {
  auto socket = readySocket();
  clock.advance(25s);
  EXPECT_EQ(wires[0]->sent, (std::vector<std::string>{"ping"}));
  clock.advance(4s);
  wires[0]->frame("{\"type\":\"typing\"}");
  clock.advance(10s);
  EXPECT_TRUE(suspects.empty());
  EXPECT_TRUE(socket->ready());
}

TEST_F(FakeSocketTest, FrameBetweenFiveAndTenSecondsClearsTheSuspicion) {
  auto socket = readySocket();
  clock.advance(30s);
  EXPECT_EQ(suspects, (std::vector<bool>{true}));
  clock.advance(2s);
  wires[0]->frame("", /*isText=*/false);  // not text: still an answer
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
  clock.advance(10s);
  EXPECT_TRUE(socket->ready());
}

TEST_F(FakeSocketTest, PongWatchCountsTheOldestUnansweredPing) {
  std::vector<std::string> events;
  PongWatch watch(
      clock, 10s, [&] { events.push_back("lost@" + std::to_string(clock.monotonicMs())); },
      [&](bool flag) { events.push_back(std::string(flag ? "suspect@" : "clear@") + std::to_string(clock.monotonicMs())); });
  watch.asked();
  clock.advance(4s);
  watch.asked();  // an older ping is unanswered: nothing is re-armed
  clock.advance(6s);
  EXPECT_EQ(events, (std::vector<std::string>{"suspect@5000", "clear@10000", "lost@10000"}));
  watch.asked();
  clock.advance(3s);
  watch.heard();
  clock.advance(20s);
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(FakeSocketTest, SilentChannelIsLostTenSecondsAfterThePing) {
  auto socket = readySocket();
  clock.advance(34999ms);
  EXPECT_TRUE(socket->ready());
  clock.advance(1ms);
  EXPECT_FALSE(socket->ready());
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
}

TEST_F(FakeSocketTest, PingThatCannotBeSentLosesTheChannel) {
  auto socket = readySocket();
  wires[0]->throwOnSend = true;
  clock.advance(25s);
  EXPECT_FALSE(socket->ready());
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
}

// ---- Frames ----------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, FailingFrameHandlerNeverAffectsTheConnection) {
  LiveSocket::Options options;
  options.connect = [this](const std::string&, const std::vector<std::string>&, const HeaderList&) {
    wires.push_back(std::make_shared<Wire>());
    return std::make_unique<FakeChannel>(wires.back());
  };
  int calls = 0;
  LiveSocket socket(
      *api, [&](const Json&) { ++calls; throw std::runtime_error("handler broke"); }, [](bool) {}, [](bool) {},
      std::move(options));
  socket.open();
  wires[0]->ready();
  wires[0]->frame("{\"type\":\"a\"}");
  wires[0]->frame("{\"type\":");
  wires[0]->frame("{\"type\":\"b\"}");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(socket.ready());
}

TEST_F(FakeSocketTest, SendThatThrowsLosesTheChannel) {
  auto socket = readySocket();
  socket->send({{"type", "presence"}});
  EXPECT_EQ(wires[0]->sent.size(), 1u);
  wires[0]->throwOnSend = true;
  socket->send({{"type", "presence"}});
  EXPECT_FALSE(socket->hasChannel());
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
}

// ---- Wake ------------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, WakeWhileARetryWaitsOpensAtOnceAndTheBackOffStartsAgain) {
  auto socket = makeSocket(*api, 0.5);
  socket->open();
  for (int i = 0; i < 5; ++i) {
    wires.back()->end();
    untilNextOpen();
  }
  wires.back()->end();  // the sixth retry waits 22.5 s
  clock.advance(1s);
  EXPECT_TRUE(socket->retryPending());
  size_t before = opens.size();
  socket->wake();
  EXPECT_EQ(opens.size(), before + 1);
  wires.back()->end();
  EXPECT_EQ(untilNextOpen(), 750);
}

TEST_F(FakeSocketTest, WakeOfASlowHandshakeStartsAgainAtOnce) {
  auto socket = makeSocket(*api);
  socket->open();
  clock.advance(1s);
  socket->wake();  // not slow yet: nothing
  EXPECT_EQ(opens.size(), 1u);
  clock.advance(2500ms);
  ASSERT_TRUE(socket->slow());
  socket->wake();
  EXPECT_EQ(opens.size(), 2u);
  EXPECT_TRUE(wires[0]->closed);
  EXPECT_EQ(connections, (std::vector<bool>{false}));
  EXPECT_EQ(socket->retries(), 0);
  EXPECT_FALSE(socket->slow());
}

// ---- Close -----------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, CloseIsFinalAndQuiet) {
  auto socket = readySocket();
  clock.advance(30s);  // suspect
  ASSERT_TRUE(socket->suspect());
  socket->close();
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
  EXPECT_TRUE(wires[0]->closed);
  socket->close();
  socket->open();
  socket->wake();
  clock.advance(5min);
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_EQ(connections, (std::vector<bool>{true}));
}

TEST_F(FakeSocketTest, RefusedSessionCloseCodeOnlyCountsOnTheHomeOrigin) {
  auto socket = readySocket();
  wires[0]->end(4001);
  EXPECT_TRUE(socket->closed());
  EXPECT_EQ(unauthorized, 1);
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
  clock.advance(5min);
  EXPECT_EQ(opens.size(), 1u);
}

TEST_F(FakeSocketTest, OwnerMayDestroyTheSocketFromTheUnauthorizedHook) {
  auto socket = readySocket();
  api->session().onUnauthorized = [&] { socket.reset(); };
  wires[0]->end(4001);
  EXPECT_FALSE(socket);
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  clock.advance(1min);
}

// ---- Room-key routing on Api -----------------------------------------------------------------------

Json roomFrame(const std::string& type, const std::string& session, int n) {
  return Json{{"type", type}, {"session", session}, {"n", n}};
}

TEST_F(FakeSocketTest, EarlyRoomFramesWaitTwoSecondsForTheirSession) {
  ApiAccess::receiveRoomFrame(*api, roomFrame("room_key_offer", "s1", 1));
  ApiAccess::receiveRoomFrame(*api, roomFrame("room_roster", "s1", 2));
  ApiAccess::receiveRoomFrame(*api, roomFrame("room_key_offer", "s2", 3));
  EXPECT_EQ(api->earlyRoomFrameCount(), 3u);
  clock.advance(1s);
  std::vector<int> got;
  auto cancel = api->listenRoomSession("s1", [&](const Json& f) { got.push_back(f["n"].get<int>()); });
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  ApiAccess::receiveRoomFrame(*api, roomFrame("room_key_answer", "s1", 4));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 4}));
  clock.advance(1s);
  EXPECT_EQ(api->earlyRoomFrameCount(), 0u);  // s2's frame expired
  std::vector<int> late;
  auto cancel2 = api->listenRoomSession("s2", [&](const Json& f) { late.push_back(f["n"].get<int>()); });
  EXPECT_TRUE(late.empty());
  cancel();
  cancel2();
}

TEST_F(FakeSocketTest, OnlyRoomFramesWithASessionAreRouted) {
  std::vector<Json> got;
  auto cancel = api->listenRoomSession("s1", [&](const Json& f) { got.push_back(f); });
  ApiAccess::receiveRoomFrame(*api, {{"type", "room_state"}, {"session", "s1"}});
  ApiAccess::receiveRoomFrame(*api, {{"type", "room_key_offer"}, {"session", 5}});
  ApiAccess::receiveRoomFrame(*api, {{"type", "message"}, {"session", "s1"}});
  ApiAccess::receiveRoomFrame(*api, {{"type", 3}, {"session", "s1"}});
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(api->earlyRoomFrameCount(), 0u);
  cancel();
}

TEST_F(FakeSocketTest, SecondListenerForASessionIsRefused) {
  auto cancel = api->listenRoomSession("s1", [](const Json&) {});
  try {
    api->listenRoomSession("s1", [](const Json&) {});
    FAIL() << "a second listener was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Phiên đã có nơi nhận khoá");
  }
  cancel();
  auto again = api->listenRoomSession("s1", [](const Json&) {});
  cancel();  // an old cancel leaves the new listener in place
  EXPECT_THROW(api->listenRoomSession("s1", [](const Json&) {}), std::logic_error);
  again();
}

TEST_F(FakeSocketTest, RoomFramesReachTheSessionBeforeTheOwner) {
  std::vector<std::string> order;
  LiveSocket::Options options;
  options.connect = [this](const std::string&, const std::vector<std::string>&, const HeaderList&) {
    wires.push_back(std::make_shared<Wire>());
    return std::make_unique<FakeChannel>(wires.back());
  };
  LiveSocket socket(
      *api, [&](const Json&) { order.push_back("owner"); }, [](bool) {}, [](bool) {}, std::move(options));
  auto cancel = api->listenRoomSession("s9", [&](const Json&) {
    order.push_back("session");
    throw std::runtime_error("listener broke");
  });
  socket.open();
  wires[0]->ready();
  wires[0]->frame(kit::dumpJson(roomFrame("room_key_offer", "s9", 1)));
  EXPECT_EQ(order, (std::vector<std::string>{"session", "owner"}));
  EXPECT_TRUE(socket.ready());
  cancel();
}

TEST_F(FakeSocketTest, CancelFunctionOutlivingTheApiIsHarmless) {
  std::function<void()> cancel = api->listenRoomSession("s1", [](const Json&) {});
  api.reset();
  cancel();
}

}  // namespace
}  // namespace plimo::testing
