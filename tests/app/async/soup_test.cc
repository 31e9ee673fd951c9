/*
 * Exercises HTTP requests and WebSockets against a libsoup server that shares one main context
 * with the client, so both ends make progress while the test turns the loop. A typical test starts
 * a coroutine, which runs at once to its first suspension, then pumps with until() or
 * dispatchUntil() until the task is done or the server has noted something. The server picks its
 * behaviour by path and leaves its traces in the fixture: requests, heldMessages, stream and
 * serverSocket. Tests wait for such a trace before they abort, push a chunk or destroy a task,
 * because that fixes the stage the request has reached.
 */
#include "app/async/soup.h"
#include "app/async/websocket.h"
#include "tests/app/async/async_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <deque>
#include <optional>

namespace plimo::async {
namespace {

using testing::AsyncTest;
using namespace std::chrono_literals;

// A tiny HTTP and WebSocket server on 127.0.0.1, on the test's main context.
class SoupTest : public AsyncTest {
 protected:
  SoupTest() {
    server = adoptGObject(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    soup_server_add_handler(server.get(), nullptr, &SoupTest::onRequest, this, nullptr);
    const char* protocols[] = {"plimochat", nullptr};
    // The protocol list ends with a null pointer. A client may offer more names than this; the
    // handshake settles on one that both sides list.
    soup_server_add_websocket_handler(server.get(), "/ws", nullptr, const_cast<char**>(protocols),
                                      &SoupTest::onWebsocket, this, nullptr);
    ErrorHolder error;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
    // known only after listening, hence the detour through the server's URIs below.
    EXPECT_TRUE(soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()));
    GSList* uris = soup_server_get_uris(server.get());
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // The first nullptr is the value of proxy-resolver and the second ends the property list.
    // Without a resolver the session connects directly, whatever proxy the machine is set up to
    // use.
    session = adoptGObject(static_cast<SoupSession*>(
        g_object_new(SOUP_TYPE_SESSION, "proxy-resolver", nullptr, nullptr)));
  }

  ~SoupTest() override {
    // A weak pointer is registered by the address of its slot, so the loop takes each slot by
    // reference. A message that outlived the deque would otherwise write null into freed memory.
    // Slots that are already null belong to finalised messages and have nothing to remove.
    for (auto*& held : heldMessages) {
      if (held) g_object_remove_weak_pointer(G_OBJECT(held), reinterpret_cast<gpointer*>(&held));
    }
    serverSocket.reset();
    // Disconnecting and settling happen in the destructor's body, while the members still exist,
    // because callbacks that arrive now still use the fixture through their data pointer.
    soup_server_disconnect(server.get());
    scope.settle(30);
  }

  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
  }
  GObjectPtr<SoupMessage> get(const std::string& path) const {
    return adoptGObject(soup_message_new("GET", url(path).c_str()));
  }

  // The path is recorded before any answer is prepared, so a test that sees it in requests knows
  // the server has the message, not that a reply is out. A path without a branch of its own gets
  // 401, which the refused WebSocket handshake relies on.
  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer data) {
    auto* self = static_cast<SoupTest*>(data);
    std::string p = path;
    self->requests.push_back(p);
    if (p == "/hello") {
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "X-Test", "yes");
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "hello world", 11);
    } else if (p == "/unavailable") {
      soup_server_message_set_status(msg, 503, nullptr);
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, "{}", 2);
    } else if (p == "/big") {
      std::string big(100000, 'x');
      soup_server_message_set_status(msg, 200, nullptr);
      // SOUP_MEMORY_COPY makes libsoup take its own copy; big is gone when this branch ends,
      // before the body is written out.
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, big.data(), big.size());
    } else if (p == "/late" || p == "/hold") {
      self->hold(msg);
      if (p == "/late") {
        // The delay runs on the virtual clock and starts when the request arrives. The client may
        // have gone by the time it fires, so the raw pointer is checked with isHeld before it is
        // used.
        self->clock.schedule(25s, [self, msg] {
          if (!self->isHeld(msg)) return;
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "late", 4);
          soup_server_message_unpause(msg);
        });
      }
    } else if (p == "/stream") {
      soup_server_message_set_status(msg, 200, nullptr);
      // Chunked encoding needs no length up front, so the headers and the first chunk go out while
      // the body stays open. It ends only when a test calls soup_message_body_complete; until then
      // a reader that wants the whole body keeps waiting.
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                        SOUP_ENCODING_CHUNKED);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                               "first", 5);
      self->stream = msg;
      // GLib sets stream back to null when the message is finalised. Tests therefore read it both
      // ways: non-null means the request has arrived, null again means the server has let go of
      // it.
      g_object_add_weak_pointer(G_OBJECT(msg), reinterpret_cast<gpointer*>(&self->stream));
    } else {
      soup_server_message_set_status(msg, 401, nullptr);
    }
  }

  static void onWebsocket(SoupServer*, SoupServerMessage* msg, const char*,
                          SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<SoupTest*>(data);
    // The whole offer is kept as the client sent it, since the connection itself reports just the
    // one protocol that was chosen.
    const char* offered = soup_message_headers_get_one(soup_server_message_get_request_headers(msg),
                                                       "Sec-WebSocket-Protocol");
    self->offeredProtocols = offered ? offered : "";
    // libsoup drops its own reference after the handler returns, so without this one the
    // connection would end at once. There is a single slot: a second connection would replace the
    // first.
    self->serverSocket = retainGObject(connection);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // That works only without captures, so the handler uses nothing but its arguments.
    g_signal_connect(connection, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection* c, gint, GBytes* bytes, gpointer) {
                       std::string text(bytesView(bytes));
                       soup_websocket_connection_send_text(c, ("echo " + text).c_str());
                     }),
                     nullptr);
  }

  // Pausing keeps libsoup from answering when the handler returns. The message is pushed before
  // the weak pointer is added because the address registered is that of its slot in the deque.
  // Slots are not removed later; they turn null.
  void hold(SoupServerMessage* msg) {
    soup_server_message_pause(msg);
    heldMessages.push_back(msg);
    g_object_add_weak_pointer(G_OBJECT(msg), reinterpret_cast<gpointer*>(&heldMessages.back()));
  }
  // Compares addresses and never follows msg, so it may be asked about a message that is already
  // finalised. Do not pass null: it would match any slot that has been emptied.
  bool isHeld(SoupServerMessage* msg) const {
    for (auto* m : heldMessages) {
      if (m == msg) return true;
    }
    return false;
  }
  // Appending alone sends nothing once the server has run out of chunks and paused, so the message
  // must be unpaused each time. The assertion returns from this helper only; the calling test goes
  // on after it.
  void pushChunk(const std::string& text) {
    ASSERT_NE(stream, nullptr);
    soup_message_body_append(soup_server_message_get_response_body(stream), SOUP_MEMORY_COPY,
                             text.data(), text.size());
    soup_server_message_unpause(stream);
  }
  bool until(const std::function<bool()>& done) { return clock.runUntil(done, 0ms, 5000ms, 5ms); }
  // Dispatches one source at a time until `done`; the microtask queue runs only as one of them.
  bool dispatchUntil(const std::function<bool()>& done) {
    // The iteration does not block; when no source is ready the loop sleeps 1 ms, so 5000 idle
    // rounds give up after roughly five seconds. The condition is checked before each dispatch,
    // which lets a caller stop between two sources.
    for (int i = 0; i < 5000 && !done(); ++i) {
      if (!g_main_context_iteration(scope.context(), FALSE)) g_usleep(1000);
    }
    return done();
  }
  // The body of a fresh /hello answer: the session still serves whatever came before.
  std::string hello() {
    std::optional<HttpAnswer> answer;
    auto fresh = [&]() -> Task<void> {
      auto msg = get("/hello");
      answer.emplace(co_await sendAndRead(session.get(), msg.get()));
    };
    // A lambda coroutine reaches its captures through the closure object, so the lambda has a name
    // and outlives the task. Calling a temporary one would leave the suspended body with dangling
    // captures.
    Task<void> t = fresh();
    // A request that failed also ends its task but leaves answer empty, so both a timeout and a
    // failure come back as the placeholder text instead of an empty optional being read.
    if (!until([&] { return t.done(); }) || !answer) return "(no answer)";
    return std::string(answer->text());
  }

  GObjectPtr<SoupServer> server;
  GObjectPtr<SoupSession> session;
  guint port = 0;
  std::vector<std::string> requests;
  std::deque<SoupServerMessage*> heldMessages;  // deque: weak pointers must not move
  SoupServerMessage* stream = nullptr;
  GObjectPtr<SoupWebsocketConnection> serverSocket;
  std::string offeredProtocols;
};

TEST_F(SoupTest, SendGivesTheHeadersThenTheBodyAndTheConnectionServesTheNextRequest) {
  auto msg = get("/hello");
  std::optional<HttpResponse> response;
  std::string body;
  auto body1 = [&]() -> Task<void> {
    response.emplace(co_await send(session.get(), msg.get()));
    body = co_await readAll(response->body.get());
  };
  Task<void> t = body1();
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_FALSE(t.failed());
  EXPECT_EQ(response->status, 200u);
  // The server sent X-Test, so this lookup shows that case does not matter. A header that is
  // absent gives nullopt, which stays distinct from one with an empty value.
  EXPECT_EQ(response->header("x-test"), "yes");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);
  EXPECT_EQ(body, "hello world");
  response.reset();

  // A whole answer, and an error status is an answer, not a failure.
  std::vector<HttpAnswer> answers;
  auto body2 = [&]() -> Task<void> {
    auto m1 = get("/hello");
    answers.push_back(co_await sendAndRead(session.get(), m1.get()));
    auto m2 = get("/unavailable");
    answers.push_back(co_await sendAndRead(session.get(), m2.get()));
  };
  Task<void> t2 = body2();
  ASSERT_TRUE(until([&] { return t2.done(); }));
  ASSERT_FALSE(t2.failed());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].text(), "hello world");
  EXPECT_EQ(answers[1].status, 503u);
  EXPECT_EQ(answers[1].text(), "{}");
}

TEST_F(SoupTest, HeadersThatArriveLateCompleteTheSendThen) {
  auto msg = get("/late");
  std::optional<HttpAnswer> answer;
  auto body = [&]() -> Task<void> { answer.emplace(co_await sendAndRead(session.get(), msg.get())); };
  Task<void> t = body();
  // The server's 25 s timer exists only once the request has arrived. Advancing the clock earlier
  // would use up virtual time before the timer was set, and the 24 s + 1 s below would no longer
  // add up to its due time.
  ASSERT_TRUE(until([&] { return !requests.empty(); }));
  clock.advance(24s);
  EXPECT_FALSE(t.done());
  clock.advance(1s);  // the server answers now
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_FALSE(t.failed());
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->text(), "late");
}

TEST_F(SoupTest, AbortBeforeTheHeadersFailsWithAbortedError) {
  AbortTrigger trigger;
  auto msg = get("/hold");
  std::string outcome;
  auto body = [&]() -> Task<void> {
    try {
      co_await send(session.get(), msg.get(), trigger.signal());
      outcome = "answered";
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  };
  Task<void> t = body();
  // Waiting for the server to have the request makes sure the abort hits one that is in flight
  // rather than one still connecting.
  ASSERT_TRUE(until([&] { return !requests.empty(); }));
  trigger.abort();
  ASSERT_TRUE(until([&] { return t.done(); }));
  EXPECT_EQ(outcome, "aborted");

  // Already aborted: nothing is sent.
  auto again = get("/hello");
  auto body2 = [&]() -> Task<void> {
    try {
      co_await send(session.get(), again.get(), trigger.signal());
    } catch (const AbortedError&) {
      outcome = "aborted at once";
    }
  };
  Task<void> t2 = body2();
  // No loop turn lies between the call and this check, so the aborted signal must have been
  // noticed before the first suspension. The one entry in requests is the earlier /hold.
  EXPECT_TRUE(t2.done());
  EXPECT_EQ(outcome, "aborted at once");
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(SoupTest, AbortDuringTheBodyDropsTheConnectionAndFailsTheRead) {
  AbortTrigger trigger;
  auto msg = get("/stream");
  std::vector<std::string> got;
  std::string outcome;
  auto body = [&]() -> Task<void> {
    HttpResponse response = co_await send(session.get(), msg.get(), trigger.signal());
    // Returns with the 5 bytes that are there although up to 100 were asked for, while readAll
    // below needs the end of the body, which this test does not send.
    got.push_back(co_await readSome(response.body.get(), 100, trigger.signal()));
    try {
      std::string rest = co_await readAll(response.body.get(), trigger.signal());
      outcome = "read " + rest;
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], "first");
  pushChunk("second");
  // The condition is always false, so this is just a way to keep the loop turning for a while. It
  // gives the second chunk time to arrive, so that the abort falls in the middle of a body read
  // that already has data.
  ASSERT_TRUE(clock.runUntil([] { return false; }, 0ms, 50ms, 5ms) == false);
  trigger.abort();
  ASSERT_TRUE(until([&] { return t.done(); }));
  EXPECT_EQ(outcome, "aborted");
}

// The headers are in and the awaiting step is queued to resume, but the abort comes first: the
// request must still end cleanly, with its open body stream let go of in an order libsoup accepts,
// and the session must go on serving.
TEST_F(SoupTest, AbortBetweenTheHeadersAndTheResumeEndsTheRequestCleanly) {
  // The two paths differ in the body behind the headers: /stream leaves it open, /hello has all of
  // its 11 bytes ready.
  for (const char* path : {"/stream", "/hello"}) {
    SCOPED_TRACE(path);
    // An abort is lasting, so each round needs its own trigger; a used one would fail the next
    // send before it started.
    AbortTrigger trigger;
    auto msg = get(path);
    std::string outcome;
    auto body = [&]() -> Task<void> {
      try {
        HttpResponse response = co_await send(session.get(), msg.get(), trigger.signal());
        outcome = "answered";
      } catch (const AbortedError&) {
        outcome = "aborted";
      }
    };
    Task<void> t = body();
    // The completion queues the resumption as a microtask; abort right then.
    ASSERT_TRUE(dispatchUntil([&] { return pendingMicrotasks() > 0 || t.done(); }));
    // These two checks pin the moment: a resumption is queued but the body has not run on. Without
    // them the test could pass on an ordinary abort of a waiting request.
    ASSERT_GT(pendingMicrotasks(), 0u);
    ASSERT_FALSE(t.done());
    trigger.abort();
    ASSERT_TRUE(until([&] { return t.done(); }));
    EXPECT_EQ(outcome, "aborted");
    scope.settle(50);
  }

  // The same when a body read has completed and waits for its turn.
  AbortTrigger trigger;
  auto msg = get("/stream");
  std::optional<HttpResponse> response;
  auto headers = [&]() -> Task<void> {
    response.emplace(co_await send(session.get(), msg.get(), trigger.signal()));
  };
  Task<void> sent = headers();
  // The headers are taken in fully here, with response outside the coroutine, so that the next
  // microtask to show up belongs to the body read and not to the send.
  ASSERT_TRUE(until([&] { return sent.done(); }));
  ASSERT_FALSE(sent.failed());
  std::string outcome;
  auto read = [&]() -> Task<void> {
    try {
      outcome = "read " + co_await readSome(response->body.get(), 100, trigger.signal());
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  };
  Task<void> t = read();
  ASSERT_TRUE(dispatchUntil([&] { return pendingMicrotasks() > 0 || t.done(); }));
  ASSERT_FALSE(t.done());
  trigger.abort();
  ASSERT_TRUE(until([&] { return t.done(); }));
  EXPECT_EQ(outcome, "aborted");
  // The stream is released after its read has ended, and the final hello() then shows that the
  // session can still serve a request.
  response.reset();
  scope.settle(50);
  EXPECT_EQ(hello(), "hello world");
}

TEST_F(SoupTest, StreamedBodyIsReadToItsEnd) {
  auto msg = get("/stream");
  std::string all;
  auto body = [&]() -> Task<void> {
    HttpResponse response = co_await send(session.get(), msg.get());
    all = co_await readAll(response.body.get());
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return stream != nullptr; }));
  pushChunk("-second");
  // Marks the end of the body; without it readAll would wait for further chunks. The unpause that
  // follows lets the server write that end.
  soup_message_body_complete(soup_server_message_get_response_body(stream));
  soup_server_message_unpause(stream);
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_FALSE(t.failed());
  EXPECT_EQ(all, "first-second");
}

TEST_F(SoupTest, DestroyingTheTaskCancelsThePendingRequestAndDropsItsLateCompletion) {
  bool resumed = false;
  // The path is taken by value because a coroutine copies its parameters into its frame; a
  // reference to the temporary string would dangle after the first suspension.
  auto waitHeaders = [&](std::string path) -> Task<void> {
    auto msg = get(path);
    HttpResponse r = co_await send(session.get(), msg.get());
    resumed = true;
  };
  // Cancelled before anything reached the server, and while the server holds the request.
  std::optional<Task<void>> early(waitHeaders("/hello"));
  early.reset();
  std::optional<Task<void>> held(waitHeaders("/hold"));
  ASSERT_TRUE(until([&] { return std::count(requests.begin(), requests.end(), "/hold") == 1; }));
  held.reset();
  // Let whatever completions are on their way arrive while the frames are gone.
  scope.settle(50);
  EXPECT_FALSE(resumed);

  // The same in the middle of a body read: a late chunk touches nothing.
  auto readStream = [&]() -> Task<void> {
    auto msg = get("/stream");
    HttpResponse r = co_await send(session.get(), msg.get());
    co_await readAll(r.body.get());
    resumed = true;
  };
  std::optional<Task<void>> reading(readStream());
  ASSERT_TRUE(until([&] { return stream != nullptr; }));
  // stream is set in the server's handler, before the client has seen the headers. Settling lets
  // the task get past send and into readAll before it is destroyed.
  scope.settle(20);
  reading.reset();
  // The server may have noticed the dropped connection already and cleared stream, and pushChunk
  // asserts that it is set.
  if (stream) pushChunk("late chunk");
  scope.settle(50);
  EXPECT_FALSE(resumed);

  // The session still works afterwards.
  EXPECT_EQ(hello(), "hello world");
}

TEST_F(SoupTest, DroppingAnUnreadStreamingResponseDropsTheConnectionWithoutBlocking) {
  std::optional<HttpResponse> response;
  auto msg = get("/stream");
  auto body = [&]() -> Task<void> { response.emplace(co_await send(session.get(), msg.get())); };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_FALSE(t.failed());
  // Real time is measured because a release that tried to read the rest of the body would block
  // the very thread that runs the server.
  auto started = std::chrono::steady_clock::now();
  response.reset();  // the server never ends this body
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The connection was dropped: the server's next writes fail and it lets go of the exchange.
  for (int i = 0; i < 5 && stream; ++i) {
    pushChunk("more");
    clock.runUntil([&] { return stream == nullptr; }, 0ms, 100ms, 5ms);
  }
  EXPECT_EQ(stream, nullptr);
}

TEST_F(SoupTest, BodyOverTheLimitFailsWithBodyTooLarge) {
  auto msg = get("/big");
  std::string outcome;
  auto body = [&]() -> Task<void> {
    try {
      co_await sendAndRead(session.get(), msg.get(), {}, 1000);
    } catch (const BodyTooLarge&) {
      outcome = "too large";
    }
    auto exact = get("/big");
    // The limit is inclusive: the body is exactly 100000 bytes and passes, while 1000 was too
    // small. The result is appended to outcome, so the final text proves both steps in order.
    auto a = co_await sendAndRead(session.get(), exact.get(), {}, 100000);
    outcome += " then " + std::to_string(a.text().size());
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return t.done(); }));
  EXPECT_EQ(outcome, "too large then 100000");
}

TEST_F(SoupTest, ConnectionRefusedIsATransportError) {
  guint deadPort = port;
  // With the listener closed nobody accepts on this port any more, so loopback refuses the
  // connection at once instead of timing out.
  soup_server_disconnect(server.get());
  auto msg = adoptGObject(
      soup_message_new("GET", ("http://127.0.0.1:" + std::to_string(deadPort) + "/hello").c_str()));
  std::optional<TransportError> error;
  auto body = [&]() -> Task<void> {
    try {
      co_await send(session.get(), msg.get());
    } catch (const TransportError& e) {
      // The error is copied out because the caught object ends with its handler, and the checks on
      // its GError domain and code come later.
      error.emplace(e);
    }
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->matches(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) << error->what();
}

// ---- WebSockets with our own upgrade -------------------------------------------------------------

constexpr uint64_t kMessageLimit = 1 << 20;

TEST_F(SoupTest, WebsocketConnectsWithTheOfferedSubprotocolsAndCarriesFrames) {
  GObjectPtr<SoupWebsocketConnection> ws;
  auto body = [&]() -> Task<void> {
    WebsocketRequest request = websocketRequest(url("/ws", "ws"), {"plimochat", "ticket.abc"}, {}, kMessageLimit);
    ws = co_await openWebsocket(std::move(request));
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return t.done(); }));
  ASSERT_FALSE(t.failed());
  ASSERT_TRUE(ws);
  EXPECT_STREQ(soup_websocket_connection_get_protocol(ws.get()), "plimochat");
  // The server accepts only plimochat, yet the second name still reaches it: the offer goes out as
  // one comma-separated header in the given order.
  EXPECT_EQ(offeredProtocols, "plimochat, ticket.abc");

  std::string received;
  // Declared after received and therefore destroyed before it, since the handler writes through a
  // pointer to that string.
  SignalConnection onMessage(
      ws.get(), g_signal_connect(ws.get(), "message",
                                 G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer d) {
                                   *static_cast<std::string*>(d) = std::string(bytesView(b));
                                 }),
                                 &received));
  soup_websocket_connection_send_text(ws.get(), "ping");
  ASSERT_TRUE(until([&] { return !received.empty(); }));
  EXPECT_EQ(received, "echo ping");
  // Closing is an exchange of frames, so the state becomes CLOSED only after the loop has carried
  // the peer's reply.
  soup_websocket_connection_close(ws.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  ASSERT_TRUE(until([&] {
    return soup_websocket_connection_get_state(ws.get()) == SOUP_WEBSOCKET_STATE_CLOSED;
  }));
}

TEST_F(SoupTest, WebsocketHandshakeCanBeAbortedOrRefused) {
  AbortTrigger trigger;
  std::string outcome;
  auto body = [&]() -> Task<void> {
    try {
      // /hold has no WebSocket handler, so the upgrade request lands in onRequest and is paused
      // there, leaving the handshake open for the abort.
      co_await openWebsocket(websocketRequest(url("/hold", "ws"), {}, {}, kMessageLimit), trigger.signal());
      outcome = "open";
    } catch (const AbortedError&) {
      outcome = "aborted";
    }
  };
  Task<void> t = body();
  ASSERT_TRUE(until([&] { return !requests.empty(); }));
  trigger.abort();
  ASSERT_TRUE(until([&] { return t.done(); }));
  EXPECT_EQ(outcome, "aborted");

  auto body2 = [&]() -> Task<void> {
    try {
      // /nows falls through to the 401 branch. Where send() treats an error status as an answer, a
      // handshake without an upgrade is a failure, with the status in its text.
      co_await openWebsocket(websocketRequest(url("/nows", "ws"), {}, {}, kMessageLimit));
      outcome = "open";
    } catch (const TransportError& e) {
      outcome = e.what();
    }
  };
  Task<void> t2 = body2();
  ASSERT_TRUE(until([&] { return t2.done(); }));
  EXPECT_NE(outcome.find("answered 401"), std::string::npos) << outcome;

  // Destroying the connecting task instead of aborting: the late handshake is dropped.
  bool opened = false;
  auto body3 = [&]() -> Task<void> {
    co_await openWebsocket(websocketRequest(url("/ws", "ws"), {"plimochat"}, {}, kMessageLimit));
    opened = true;
  };
  std::optional<Task<void>> t3(body3());
  t3.reset();
  scope.settle(50);
  EXPECT_FALSE(opened);
}

// What cannot go out is refused before anything is sent.
TEST_F(SoupTest, WebsocketRequestRefusesWhatCannotGoOut) {
  EXPECT_THROW(websocketRequest(url("/ws", "http"), {}, {}, kMessageLimit), std::invalid_argument);
  EXPECT_THROW(websocketRequest("ws:///ws", {}, {}, kMessageLimit), std::invalid_argument);
  // A line break would end the header line and turn the rest of the value into a header of its
  // own, so it is refused in subprotocols and, below, in header values.
  EXPECT_THROW(websocketRequest(url("/ws", "ws"), {"a\r\nX-Evil: 1"}, {}, kMessageLimit), std::invalid_argument);
  EXPECT_THROW(websocketRequest(url("/ws", "ws"), {}, {{"Authorization", "Bearer t\r\nX: y"}}, kMessageLimit),
               std::invalid_argument);
  // Building a request opens no connection, so wss is accepted here although the test server
  // speaks no TLS.
  EXPECT_NO_THROW(websocketRequest(url("/ws", "wss"), {"plimochat"}, {{"Authorization", "Bearer t"}}, kMessageLimit));
}

}  // namespace
}  // namespace plimo::async
