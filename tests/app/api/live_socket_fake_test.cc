// The live socket's state machine on channels the test drives by hand: timers, back-off, wake,
// frame handling, owner callbacks and close.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/live_socket.h"
#include "app/async/deferred.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives LiveSocket against channels held in memory and a clock moved by hand, so its timers can
// be checked to the millisecond. makeSocket takes the endpoint of an Api and replaces its connect
// function; a connect that is not refused makes a Wire and a FakeChannel over it. The test plays
// the remote side through the Wire, and the socket's reactions land in the fixture's vectors and
// in the Wire. Hooks let a test throw or destroy the socket from inside a callback. The Wire is
// shared, so it stays readable after the socket has dropped its channel.
struct Wire {
  SocketChannel::Listener listener;
  std::vector<std::string> sent;
  bool closed = false;
  bool throwOnSend = false;
  std::optional<int> code;

  void ready() {
    // The function is copied before the call, because the socket may stop listening inside it:
    // cancelListen empties the stored functions and would destroy the one still running.
    if (auto f = listener.ready) f();
  }
  void frame(std::string text, bool isText = true) {
    if (auto f = listener.frame) f(plimo::SocketFrame{isText, std::move(text)});
  }
  void end(std::optional<int> closeCode = std::nullopt) {
    // Stored before the listener runs, since the ended callback carries no code and closeCode()
    // must already answer inside it.
    code = closeCode;
    if (auto f = listener.ended) f();
  }
};

// A channel whose state sits in the shared Wire. It does not call the listener itself, so what the
// socket hears comes from the test.
class FakeChannel : public SocketChannel {
 public:
  explicit FakeChannel(std::shared_ptr<Wire> wire) : _wire(std::move(wire)) {}
  void listen(Listener listener) override { _wire->listener = std::move(listener); }
  void cancelListen() override { _wire->listener = {}; }
  void sendText(std::string text) override {
    // throwOnSend gives the failure of a closed channel while the socket still believes the
    // channel is open.
    if (_wire->throwOnSend || _wire->closed) throw std::runtime_error("closed");
    _wire->sent.push_back(std::move(text));
  }
  std::optional<int> closeCode() const override { return _wire->code; }
  // Closing reports no end to the listener, so a loss reported after it comes from the socket's
  // own logic.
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

  // Builds a socket that is not yet opened. The fixed random value makes the back-off delays
  // exact; the default 0.5 gives a first retry after 750 ms.
  std::unique_ptr<LiveSocket> makeSocket(Api& on, double random = 0.5) {
    SocketEndpoint endpoint = on.socketEndpoint();
    endpoint.connect = [this](const std::string&, const std::vector<std::string>& protocols,
                              const HeaderList&) {
      // Noted before a refusal can throw, so opens counts refused attempts too, while offered and
      // wires grow only when a channel is made.
      opens.push_back(clock.monotonicMs());
      if (refuseConnect) throw std::runtime_error("no route");
      offered.push_back(protocols);
      wires.push_back(std::make_shared<Wire>());
      return std::make_unique<FakeChannel>(wires.back());
    };
    LiveSocket::Options options;
    options.random = [random] { return random; };
    return std::make_unique<LiveSocket>(
        std::move(endpoint),
        [this](const Json& frame) {
          frames.push_back(frame);
          if (frameHook) frameHook(frame);
        },
        [this](bool ready) {
          connections.push_back(ready);
          if (connectionHook) connectionHook(ready);
        },
        [this](bool suspect) {
          suspects.push_back(suspect);
          if (suspectHook) suspectHook(suspect);
        },
        std::move(options));
  }
  // Gives a socket past its handshake. On the home Api open() connects before it returns, so the
  // new wire is already at the back. The recorded connections then start with true.
  std::unique_ptr<LiveSocket> readySocket() {
    auto socket = makeSocket(*api);
    socket->open();
    wires.back()->ready();
    EXPECT_TRUE(socket->ready());
    return socket;
  }
  // Advances until the next open; the time it took.
  int64_t untilNextOpen() {
    // Steps by one millisecond so that the result is exact. The 120 s bound ends the loop when no
    // attempt comes; the longest delay tested is 29,999 ms.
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
  // Run after the owner's callbacks have recorded their call.
  std::function<void(const Json&)> frameHook;
  std::function<void(bool)> connectionHook;
  std::function<void(bool)> suspectHook;
  sigc::connection roomHook;
  bool refuseConnect = false;
};

// ---- Opening ---------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, SlowFlagIsSetAfterThreeSecondsOfHandshake) {
  auto fast = makeSocket(*api);
  fast->open();
  // Readiness at 2.9 s is just inside the limit; the further 10 s show that the slow timer does
  // not fire late.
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
  // Nothing may be reported at 9,999 ms; the next millisecond must close the channel, tell the
  // owner false and plan a retry.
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
  // The fetch waits on a Deferred that is not resolved, so the attempt stalls before connect.
  // opens stays empty, which shows that the 10 s limit also covers the wait for the ticket.
  options.tickets = std::make_shared<TicketBox>([never] { return never.wait(); }, clock);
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
    // Not reached, but a co_return makes the lambda a coroutine, so the exception travels in the
    // task instead of leaving the call directly.
    co_return Ticket{};
  }, clock);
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
      []() -> async::Task<Ticket> { co_return Ticket{"T1", 4102444800000}; }, clock);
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
  // This open falls in the handshake and the next one after readiness; neither may make a second
  // channel.
  socket->open();
  EXPECT_EQ(opens.size(), 1u);
  wires[0]->ready();
  socket->open();
  EXPECT_EQ(opens.size(), 1u);
}

// ---- Back-off --------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, RetryDelaysGrowWithJitterAndStartAgainAfterReadiness) {
  // The delays fit steps of 1, 2, 4, 8, 15 and 30 s, the last one repeated, times 0.5 + random / 2
  // and rounded to a millisecond. With 0.5 the factor is 0.75, so 15 s gives 11,250 ms; with
  // 0.9999 it gives 14,999.25, hence 14,999.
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
    // No readiness comes between these failures, so each pass measures the next longer step.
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
  // The ping goes out 25 s after readiness. The frame at 29 s comes one second before the
  // suspicion is due, and the last check at 39 s lies past both the 30 s and the 35 s marks.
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
  // Ping at 25 s, suspicion at 30 s, answer at 32 s. The check at 42 s is past the 35 s at which
  // silence would have lost the channel.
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
  // Tested without a socket. The 10 s argument is the time from ping to loss; suspicion comes
  // after 5 s, and a loss clears it first.
  PongWatch watch(
      clock, 10s, [&] { events.push_back("lost@" + std::to_string(clock.monotonicMs())); },
      [&](bool flag) { events.push_back(std::string(flag ? "suspect@" : "clear@") + std::to_string(clock.monotonicMs())); });
  watch.asked();
  clock.advance(4s);
  watch.asked();  // an older ping is unanswered: nothing is re-armed
  // The loss comes 10 s after the ping at 0. Had the second ping restarted the watch, the
  // suspicion would come at 9 s and the loss at 14 s.
  clock.advance(6s);
  EXPECT_EQ(events, (std::vector<std::string>{"suspect@5000", "clear@10000", "lost@10000"}));
  // The watch works again after a loss. heard() comes after 3 s, before the suspicion is due, and
  // cancels both timers, so no fourth event follows.
  watch.asked();
  clock.advance(3s);
  watch.heard();
  clock.advance(20s);
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(FakeSocketTest, SilentChannelIsLostTenSecondsAfterThePing) {
  auto socket = readySocket();
  // 25 s to the ping and 10 s of silence make 35 s; one millisecond earlier the socket is still
  // ready.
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
  // The ping throws inside the timer, and the loss must follow at once, without the 10 s wait for
  // an answer.
  clock.advance(25s);
  EXPECT_FALSE(socket->ready());
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
}

// ---- Frames ----------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, FailingFrameHandlerNeverAffectsTheConnection) {
  SocketEndpoint endpoint = api->socketEndpoint();
  endpoint.connect = [this](const std::string&, const std::vector<std::string>&, const HeaderList&) {
    wires.push_back(std::make_shared<Wire>());
    return std::make_unique<FakeChannel>(wires.back());
  };
  int calls = 0;
  LiveSocket socket(
      std::move(endpoint), [&](const Json&) { ++calls; throw std::runtime_error("handler broke"); }, [](bool) {}, [](bool) {});
  socket.open();
  wires[0]->ready();
  wires[0]->frame("{\"type\":\"a\"}");
  // Cut-off JSON must be dropped before the handler, so three frames give two calls.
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
  // The failure must not leave send as an exception; it shows as a dropped channel and a false to
  // the owner.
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
  // Besides opening at once, wake resets the back-off, so the next failure waits 750 ms again and
  // not 22.5 s.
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
  // This makes 3.5 s of handshake, past the 3 s mark. wake now gives the channel up: it closes it,
  // reports false and opens a new one in the same call.
  clock.advance(2500ms);
  ASSERT_TRUE(socket->slow());
  socket->wake();
  EXPECT_EQ(opens.size(), 2u);
  EXPECT_TRUE(wires[0]->closed);
  EXPECT_EQ(connections, (std::vector<bool>{false}));
  // The abandoned handshake adds nothing to the back-off, and the new attempt starts out as not
  // slow.
  EXPECT_EQ(socket->retries(), 0);
  EXPECT_FALSE(socket->slow());
}

// ---- Endpoint ----------------------------------------------------------------------------------------

// Without a room-frame router every frame goes to the owner; the endpoint's address and headers are
// asked again at each attempt, so a sign-in between attempts reaches the next handshake.
TEST_F(FakeSocketTest, BareEndpointIsAskedAtEachAttemptAndRoutesNothing) {
  std::vector<std::string> handshakes;
  int attempt = 0;
  // url raises the counter and headers reads it, so the expected pairs, 1 with t1 and 2 with t2,
  // also need url to be asked before headers.
  SocketEndpoint endpoint{
      .clock = clock,
      .url = [&] { return "ws://127.0.0.1:1/ws/" + std::to_string(++attempt); },
      .headers = [&]() { return HeaderList{{"Authorization", "Bearer t" + std::to_string(attempt)}}; },
      .connect =
          [&](const std::string& url, const std::vector<std::string>& protocols, const HeaderList& headers) {
            handshakes.push_back(url + " " + headers.at(0).second + " " + std::to_string(protocols.size()));
            wires.push_back(std::make_shared<Wire>());
            return std::make_unique<FakeChannel>(wires.back());
          },
  };
  LiveSocket socket(std::move(endpoint), [&](const Json& f) { frames.push_back(f); }, [](bool) {}, [](bool) {},
                    LiveSocket::Options{.random = [] { return 0.0; }});
  socket.open();
  wires.back()->ready();
  wires.back()->frame(kit::dumpJson(Json{{"type", "room_key_offer"}, {"session", "s1"}}));
  ASSERT_EQ(frames.size(), 1u);
  // The zero shows that the frame did not pass through the rooms of the fixture's Api, although
  // its type is a room frame.
  EXPECT_EQ(api->rooms().earlyFrameCount(), 0u);
  wires.back()->end(4001);  // no refused-session rule on this endpoint: an ordinary loss
  EXPECT_FALSE(socket.closed());
  // With random 0.0 the first retry waits 500 ms.
  clock.advance(500ms);
  EXPECT_EQ(handshakes, (std::vector<std::string>{"ws://127.0.0.1:1/ws/1 Bearer t1 0",
                                                  "ws://127.0.0.1:1/ws/2 Bearer t2 0"}));
  EXPECT_EQ(unauthorized, 0);
}

// ---- Owner callbacks ------------------------------------------------------------------------------

TEST_F(FakeSocketTest, OwnerMayDestroyTheSocketWhenAPongClearsTheSuspicion) {
  auto socket = readySocket();
  suspectHook = [&](bool flag) {
    // The socket dies inside its own callback, so the frame handling must touch no member once
    // this returns.
    if (!flag) socket.reset();
  };
  clock.advance(30s);
  ASSERT_TRUE(socket->suspect());
  wires[0]->frame("pong");
  EXPECT_FALSE(socket);
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
  // A timer that outlived the socket would show up here as a second open.
  clock.advance(1min);
  EXPECT_EQ(opens.size(), 1u);
}

TEST_F(FakeSocketTest, OwnerMayDestroyTheSocketWhenTheLostTimerClearsTheSuspicion) {
  auto socket = readySocket();
  suspectHook = [&](bool flag) {
    if (!flag) socket.reset();
  };
  // The lost timer clears the suspicion before it reports the loss. The owner destroys the socket
  // at that point, so it is not told false and connections stays {true}.
  clock.advance(35s);
  EXPECT_FALSE(socket);
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  clock.advance(1min);
  EXPECT_EQ(opens.size(), 1u);
}

TEST_F(FakeSocketTest, OwnerMayDestroyTheSocketWhenTheRoomSocketIsLost) {
  auto socket = readySocket();
  // The rooms hear of the loss before the owner's connection callback does, so a socket destroyed
  // here reports no false to the owner.
  sigc::connection connection = api->rooms().connections().connect([&](bool up) {
    if (!up) socket.reset();
  });
  wires[0]->end();
  EXPECT_FALSE(socket);
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  clock.advance(1min);
  EXPECT_EQ(opens.size(), 1u);
  // The listener refers to the local socket while the signal belongs to the fixture's Api, so it
  // is removed before the socket's scope ends.
  connection.disconnect();
}

// A callback that throws is logged; the socket still reaches its next state.
TEST_F(FakeSocketTest, ThrowingCallbacksNeverStopTheStateMachine) {
  struct Case {
    const char* name;
    // Makes the socket reach the throwing callback; the socket is ready before.
    std::function<void(LiveSocket&)> drive;
    // What must hold afterwards.
    std::function<void(LiveSocket&)> check;
  };
  // Gives a hook that throws for one value of the flag and lets the opposite change pass.
  auto throwOn = [](bool which) {
    return [which](bool flag) {
      if (flag == which) throw std::runtime_error("owner broke");
    };
  };
  auto retried = [&](LiveSocket& s) {
    EXPECT_FALSE(s.hasChannel());
    EXPECT_TRUE(s.retryPending());
    size_t before = opens.size();
    // The first retry is due after 750 ms, so one second holds exactly one new attempt.
    clock.advance(1s);
    EXPECT_EQ(opens.size(), before + 1);
  };
  // Needs a wire that has sent nothing yet, because the list must hold exactly one ping.
  auto pinging = [&](LiveSocket& s) {
    EXPECT_TRUE(s.ready());
    clock.advance(25s);
    EXPECT_EQ(wires.back()->sent, (std::vector<std::string>{"ping"}));
  };
  const Case cases[] = {
      {"connection lost by the lost timer",
       [&](LiveSocket&) {
         connectionHook = throwOn(false);
         clock.advance(35s);
       },
       retried},
      {"suspicion cleared by the lost timer",
       [&](LiveSocket&) {
         suspectHook = throwOn(false);
         clock.advance(35s);
       },
       retried},
      {"suspected by the timer",
       [&](LiveSocket&) {
         suspectHook = throwOn(true);
         clock.advance(30s);
       },
       [&](LiveSocket& s) {
         EXPECT_TRUE(s.suspect());
         // The lost timer must still fire, although the suspicion callback threw 5 s earlier.
         clock.advance(5s);
         EXPECT_TRUE(s.retryPending());
       }},
      {"suspicion cleared by a frame",
       [&](LiveSocket&) {
         clock.advance(30s);
         suspectHook = throwOn(false);
         // Both callbacks throw on the same frame, and neither may keep the other from running.
         // frames holds the entry because it is recorded before this hook throws.
         frameHook = [](const Json&) { throw std::runtime_error("owner broke"); };
         wires.back()->frame("{\"type\":\"typing\"}");
       },
       [&](LiveSocket& s) {
         EXPECT_FALSE(s.suspect());
         EXPECT_EQ(frames.size(), 1u);
         clock.advance(15s);
         EXPECT_TRUE(s.ready());
       }},
      {"connection lost by the channel's end",
       [&](LiveSocket&) {
         connectionHook = throwOn(false);
         wires.back()->end();
       },
       retried},
      {"connection lost by a failed open",
       [&](LiveSocket& s) {
         connectionHook = throwOn(false);
         refuseConnect = true;
         // This end gives the first false; the retry 750 ms later is refused and gives the second.
         wires.back()->end();
         clock.advance(1s);
       },
       [&](LiveSocket& s) {
         EXPECT_EQ(std::count(connections.begin(), connections.end(), false), 2);
         EXPECT_TRUE(s.retryPending());
         refuseConnect = false;
         // The second delay of 1.5 s began at 750 ms, so the next attempt is due at 2,250 ms. One
         // second has passed, and two more reach it.
         clock.advance(2s);
         EXPECT_TRUE(s.hasChannel());
       }},
      {"readiness",
       [&](LiveSocket&) {
         connectionHook = throwOn(true);
         // The socket is already ready, so a new readiness takes a loss, the retry after 750 ms
         // and a handshake on the new wire.
         wires.back()->end();
         clock.advance(1s);
         wires.back()->ready();
       },
       pinging},
      {"room socket readiness",
       [&](LiveSocket&) {
         // This listener throws on the loss as well as on the readiness, and the owner must still
         // be told of both.
         roomHook = api->rooms().connections().connect([](bool) { throw std::runtime_error("room broke"); });
         wires.back()->end();
         clock.advance(1s);
         wires.back()->ready();
       },
       [&](LiveSocket& s) {
         EXPECT_EQ(connections, (std::vector<bool>{true, false, true}));
         pinging(s);
       }},
      {"refused session",
       [&](LiveSocket&) {
         api->session().onUnauthorized = [] { throw std::runtime_error("owner broke"); };
         wires.back()->end(4001);
       },
       [&](LiveSocket& s) {
         EXPECT_TRUE(s.closed());
         EXPECT_EQ(connections, (std::vector<bool>{true, false}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = readySocket();
    c.drive(*socket);
    c.check(*socket);
    // The socket goes first, while the hooks and wires it works with are still in place. The
    // vectors are emptied afterwards, since the checks count from an empty start.
    socket.reset();
    roomHook.disconnect();
    frameHook = nullptr;
    connectionHook = nullptr;
    suspectHook = nullptr;
    api->session().onUnauthorized = [this] { ++unauthorized; };
    refuseConnect = false;
    wires.clear();
    opens.clear();
    frames.clear();
    connections.clear();
    suspects.clear();
  }
}

// ---- Close -----------------------------------------------------------------------------------------

TEST_F(FakeSocketTest, CloseIsFinalAndQuiet) {
  auto socket = readySocket();
  clock.advance(30s);  // suspect
  ASSERT_TRUE(socket->suspect());
  socket->close();
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  // Closing takes the suspicion back but reports no lost connection, so connections stays {true}.
  EXPECT_EQ(suspects, (std::vector<bool>{true, false}));
  EXPECT_TRUE(wires[0]->closed);
  socket->close();
  // After close neither open nor wake may start an attempt, and no timer may bring one during the
  // five minutes.
  socket->open();
  socket->wake();
  clock.advance(5min);
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_EQ(connections, (std::vector<bool>{true}));
}

TEST_F(FakeSocketTest, RefusedSessionCloseCodeOnlyCountsOnTheHomeOrigin) {
  auto socket = readySocket();
  // On the home endpoint 4001 refuses the session: the unauthorized hook runs once and the socket
  // closes for good instead of retrying.
  wires[0]->end(4001);
  EXPECT_TRUE(socket->closed());
  EXPECT_EQ(unauthorized, 1);
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));
  clock.advance(5min);
  EXPECT_EQ(opens.size(), 1u);
}

TEST_F(FakeSocketTest, OwnerMayDestroyTheSocketFromTheUnauthorizedHook) {
  auto socket = readySocket();
  // The hook runs before the owner is told of the loss, so destroying the socket here leaves
  // connections at {true}, without the false of the test above.
  api->session().onUnauthorized = [&] { socket.reset(); };
  wires[0]->end(4001);
  EXPECT_FALSE(socket);
  EXPECT_EQ(connections, (std::vector<bool>{true}));
  clock.advance(1min);
}

// ---- Room-key frames -------------------------------------------------------------------------------

Json roomFrame(const std::string& type, const std::string& session, int n) {
  return Json{{"type", type}, {"session", session}, {"n", n}};
}

TEST_F(FakeSocketTest, RoomFramesReachTheSessionBeforeTheOwner) {
  std::vector<std::string> order;
  SocketEndpoint endpoint = api->socketEndpoint();
  endpoint.connect = [this](const std::string&, const std::vector<std::string>&, const HeaderList&) {
    wires.push_back(std::make_shared<Wire>());
    return std::make_unique<FakeChannel>(wires.back());
  };
  LiveSocket socket(
      std::move(endpoint), [&](const Json&) { order.push_back("owner"); }, [](bool) {}, [](bool) {});
  // The listener throws after it has recorded its turn; the frame must still reach the owner and
  // the socket must stay ready.
  auto cancel = api->rooms().listen("s9", [&](const Json&) {
    order.push_back("session");
    throw std::runtime_error("listener broke");
  });
  socket.open();
  wires[0]->ready();
  wires[0]->frame(kit::dumpJson(roomFrame("room_key_offer", "s9", 1)));
  EXPECT_EQ(order, (std::vector<std::string>{"session", "owner"}));
  EXPECT_TRUE(socket.ready());
  // Ends the listening while order, which the listener refers to, still exists.
  cancel();
}

}  // namespace
}  // namespace plimo::testing
