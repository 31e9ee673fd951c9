// The running service double over real HTTP on 127.0.0.1: accounts and tickets, and every
// control that shapes an answer.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/dev_service/loop_client.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

// The scheme word is part of what the service checks: WrongBearerGivesTheErrorObject sends the
// bare token and gets 401.
HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// googletest builds a new fixture for each test, so each one starts its own service. Accounts,
// rules and log entries do not carry over, which is why several tests can create "lan".
class ServiceHttpTest : public ::testing::Test {
 protected:
  DevService service;
};

TEST_F(ServiceHttpTest, StartsOnLoopbackAndAnswersTheVersion) {
  // rfind with start position 0 can match only at the beginning, so this is a prefix check that
  // leaves the port open.
  EXPECT_EQ(service.origin().rfind("http://127.0.0.1:", 0), 0u) << service.origin();
  Answer answer = service.call("GET", "/api/v1/version");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.json(), (nlohmann::json{{"version", "1.0.0-dev"}}));
  service.setVersion("2.0.1");
  EXPECT_EQ(service.call("GET", "/api/v1/version").json()["version"], "2.0.1");
}

// Two sessions of one account run through this test: one from registering, one from signing in.
// Signing out with the second must leave the first working, which the last two requests check.
TEST_F(ServiceHttpTest, SignUpSignInAccountAndSignOut) {
  Answer signedUp = service.call("POST", "/api/v1/register",
                                 {{"username", "lan"}, {"password", "matkhau1"}, {"name", "Lan"}, {"accept_terms", true}});
  ASSERT_EQ(signedUp.status, 200u) << signedUp.body;
  auto account = signedUp.json();
  // The token is used as a bearer at the end, so a missing one stops the test here.
  ASSERT_TRUE(account["token"].is_string());
  EXPECT_EQ(account["user"]["username"], "lan");
  EXPECT_EQ(account["user"]["name"], "Lan");
  EXPECT_TRUE(account["user"]["id"].is_number_integer());
  EXPECT_TRUE(account["user"]["features"].is_object());
  // 50 * 1024 * 1024 = 52428800 bytes.
  EXPECT_EQ(account["user"]["limits"]["file_bytes"], 52428800);

  Answer signedIn = service.call("POST", "/api/v1/login", {{"username", "lan"}, {"password", "matkhau1"}});
  ASSERT_EQ(signedIn.status, 200u);
  std::string token = signedIn.json()["token"];
  EXPECT_NE(token, account["token"]) << "each sign-in is its own session";

  Answer me = service.call("GET", "/api/v1/me?caps=people", {}, bearer(token));
  EXPECT_EQ(me.status, 200u);
  // Compares the whole user object, so registering and /me have to describe the account
  // identically, field by field.
  EXPECT_EQ(me.json()["user"], account["user"]);

  EXPECT_EQ(service.call("POST", "/api/v1/logout", {}, bearer(token)).status, 200u);
  EXPECT_EQ(service.call("GET", "/api/v1/me", {}, bearer(token)).status, 401u);
  EXPECT_EQ(service.call("GET", "/api/v1/me", {}, bearer(account["token"])).status, 200u);
}

// A people path whose name is also a word of another family's "/people/{person}/<word>" route.
TEST_F(ServiceHttpTest, PeopleByNameReachesThePeopleRouteWhateverTheName) {
  auto caller = service.createAccount("lan");
  for (const char* name : {"shared", "pins", "pinbar", "usage", "consents"}) {
    auto person = service.createAccount(name);
    Answer answer = service.call("GET", std::string("/api/v1/people/by-name/") + name, {}, bearer(caller.token));
    ASSERT_EQ(answer.status, 200u) << name << ": " << answer.body;
    // Status 200 alone could come from another route that also matched; the id shows that this
    // person was found.
    EXPECT_EQ(answer.json()["person"]["id"], person.id) << name;
  }
}

// A bot made with a description and commands carries them in its profile; commands that are not a
// list are refused.
TEST_F(ServiceHttpTest, ABotsProfileCarriesTheDescriptionAndCommandsItWasMadeWith) {
  auto caller = service.createAccount("lan");
  // The outer braces become a JSON array because their elements are objects. nlohmann::json builds
  // an object only when each element is a pair that starts with a string.
  const nlohmann::json commands = {{{"command", "help"}, {"description", "Trợ giúp"}}, {{"command", "plan"}, {"description", ""}}};
  ASSERT_EQ(service
                .call("POST", "/_control/accounts",
                      {{"username", "guide_bot"}, {"bot", true}, {"about", "Hướng dẫn chuyến đi."}, {"commands", commands}})
                .status,
            200u);
  Answer answer = service.call("GET", "/api/v1/bots/guide_bot", {}, bearer(caller.token));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Sent as "about" when the bot is made, read back as "description" in its profile.
  EXPECT_EQ(answer.json()["bot"]["description"], "Hướng dẫn chuyến đi.");
  EXPECT_EQ(answer.json()["bot"]["commands"], commands);
  EXPECT_EQ(service.call("POST", "/_control/accounts", {{"username", "b_bot"}, {"bot", true}, {"commands", "help"}}).status,
            400u);
}

// An existing account is needed for two of the rows: the wrong password and the taken username. A
// wrong password and an unknown username must give the same status and code, so the answer does
// not tell whether the name exists.
TEST_F(ServiceHttpTest, RefusedSignInsAndSignUps) {
  service.createAccount("minh");
  struct Case {
    const char* path;
    nlohmann::json body;
    unsigned status;
    const char* code;
  } cases[] = {
      {"/api/v1/login", {{"username", "minh"}, {"password", "wrong"}}, 400, "bad_credentials"},
      {"/api/v1/login", {{"username", "nobody"}, {"password", "secret123"}}, 400, "bad_credentials"},
      {"/api/v1/login", {{"username", "minh"}}, 400, "bad_request"},
      {"/api/v1/register", {{"username", "minh"}, {"password", "secret123"}, {"accept_terms", true}}, 409, "username_taken"},
      {"/api/v1/register", {{"username", "new_one"}, {"password", "secret123"}, {"accept_terms", false}}, 400, "terms_required"},
      {"/api/v1/register", {{"username", "Bad Name"}, {"password", "secret123"}, {"accept_terms", true}}, 400, "bad_username"},
      {"/api/v1/register", {{"username", "short_pw"}, {"password", "123"}, {"accept_terms", true}}, 400, "weak_password"},
  };
  for (const auto& c : cases) {
    Answer answer = service.call("POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    EXPECT_EQ(answer.json()["code"], c.code) << c.body.dump();
    // Only the code is compared exactly; for the readable text it is enough that it is a string.
    EXPECT_TRUE(answer.json()["error"].is_string());
  }
  Answer notJson = service.call("POST", "/api/v1/login", nullptr, {{"Content-Type", "application/json"}});
  EXPECT_EQ(notJson.status, 400u);
}

// Four header sets meet three endpoints, so twelve requests must all give the same 401 body. The
// sets are no header, an unknown token, the account's token without a scheme, and that token under
// the Basic scheme.
TEST_F(ServiceHttpTest, WrongBearerGivesTheErrorObject) {
  auto account = service.createAccount("huong");
  const nlohmann::json expected{{"error", "Phiên đăng nhập đã hết hạn, vui lòng đăng nhập lại."}, {"code", "unauthorized"}};
  struct Endpoint {
    const char* method;
    const char* path;
    nlohmann::json body;
  } endpoints[] = {{"GET", "/api/v1/me", nullptr},
                   {"POST", "/api/v1/ticket", {{"url", "http://127.0.0.1:1"}}},
                   {"POST", "/api/v1/logout", nullptr}};
  for (const HeaderList& headers : {HeaderList{}, bearer("nope"), HeaderList{{"Authorization", account.token}},
                                    HeaderList{{"Authorization", "Basic " + account.token}}}) {
    for (const auto& endpoint : endpoints) {
      Answer answer = service.call(endpoint.method, endpoint.path, endpoint.body, headers);
      EXPECT_EQ(answer.status, 401u) << endpoint.path;
      EXPECT_EQ(answer.json(), expected) << endpoint.path;
    }
  }
  // From here the header is well formed and the token was issued by the service, so the 401 comes
  // from the revoked session.
  service.revokeSessions(account.id);
  EXPECT_EQ(service.call("GET", "/api/v1/me", {}, bearer(account.token)).status, 401u);
}

// Three services take part. The second is built from the first one's peer options and accepts its
// tickets, while the stranger is started with default options and must refuse them. The ticket is
// used as an ordinary bearer token.
TEST_F(ServiceHttpTest, TicketsOpenTheSecondOriginOnlyWhileFresh) {
  DevService second(service.peerOptions("second"));
  auto account = service.createAccount("lan", "Lan");
  // Microseconds divided by 1000 give milliseconds. Taken before the request, so that the lower
  // bound below holds however long the call takes.
  gint64 before = g_get_real_time() / 1000;
  Answer issued = service.call("POST", "/api/v1/ticket", {{"url", second.origin()}}, bearer(account.token));
  ASSERT_EQ(issued.status, 200u) << issued.body;
  std::string ticket = issued.json()["ticket"];
  double expiresAt = issued.json()["expires_at"];
  // expires_at is in seconds, hence the factor 1000. The lifetime is 600000 ms, ten minutes, with
  // one second of slack on each side. If the request began and ended at 1000000 ms, expires_at
  // could lie between 1599.0 and 1601.0.
  EXPECT_GE(expiresAt * 1000, before + 600000 - 1000);
  EXPECT_LE(expiresAt * 1000, g_get_real_time() / 1000 + 600000 + 1000);

  // The account was created on the first service only, yet the second answers with its id and
  // name.
  Answer there = second.call("GET", "/api/v1/me", {}, bearer(ticket));
  ASSERT_EQ(there.status, 200u) << there.body;
  EXPECT_EQ(there.json()["user"]["id"], account.id);
  EXPECT_EQ(there.json()["user"]["name"], "Lan");
  // A ticket is bound to the origin named in its request, so even the service that issued it turns
  // it down.
  EXPECT_EQ(service.call("GET", "/api/v1/me", {}, bearer(ticket)).status, 401u) << "made for the other origin";
  EXPECT_EQ(second.call("POST", "/api/v1/ticket", {{"url", service.origin()}}, bearer(ticket)).status, 401u)
      << "a ticket does not mint tickets";

  DevService stranger;
  EXPECT_EQ(stranger.call("GET", "/api/v1/me", {}, bearer(ticket)).status, 401u) << "another secret";

  // With a lifetime of zero, the next ticket is already out of date when the second service reads
  // it.
  service.setTicketLifetime(0);
  std::string stale = service.call("POST", "/api/v1/ticket", {{"url", second.origin()}}, bearer(account.token)).json()["ticket"];
  EXPECT_EQ(second.call("GET", "/api/v1/me", {}, bearer(stale)).status, 401u);

  // The bearer is valid in both requests, so the 400 is about the body: first a value that is no
  // URL, then a missing "url" key.
  EXPECT_EQ(service.call("POST", "/api/v1/ticket", {{"url", "not a url"}}, bearer(account.token)).status, 400u);
  EXPECT_EQ(service.call("POST", "/api/v1/ticket", {{"href", second.origin()}}, bearer(account.token)).status, 400u);
}

// The request is started on a client loop instead of through service.call, which would wait for an
// answer that only a later line of this same test releases.
TEST_F(ServiceHttpTest, HeldRequestWaitsForRelease) {
  LoopClient loop;
  int64_t rule = service.holdNext("GET", "/api/v1/version");
  auto pending = loop.start("GET", service.url("/api/v1/version"));
  std::vector<HeldRequest> held;
  // The assignment inside the predicate keeps the last polled list, so held is already filled when
  // the wait ends.
  ASSERT_TRUE(loop.spinUntil([&] { return !(held = service.held()).empty(); }));
  EXPECT_EQ(held[0].method, "GET");
  EXPECT_EQ(held[0].path, "/api/v1/version");
  // The id returned by holdNext ties the held request to the rule that caught it.
  EXPECT_EQ(held[0].rule, rule);
  EXPECT_EQ(held[0].state, "request");
  // Status 0 in the log means that no answer has gone out yet.
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/version").at(0).status, 0) << "logged while held";

  auto second = loop.start("GET", service.url("/api/v1/version"));
  ASSERT_TRUE(loop.spinUntil([&] { return second->done; })) << "the rule held only the next request";
  EXPECT_EQ(second->status, 200u);
  // Checked after the second request has finished, which shows that one held request does not
  // block others.
  EXPECT_FALSE(pending->done);

  // release returns how many requests it let go: one here by id, and zero at the end, when it is
  // called without an id and nothing is held.
  EXPECT_EQ(service.release(held[0].id), 1);
  ASSERT_TRUE(loop.spinUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->status, 200u);
  EXPECT_EQ(pending->body, R"({"version":"1.0.0-dev"})");
  EXPECT_TRUE(service.held().empty());
  EXPECT_EQ(service.release(), 0);
}

// Cancelling ends the client's side while the service still holds the request. Releasing it
// afterwards must neither fail nor stop the service.
TEST_F(ServiceHttpTest, HeldRequestWhoseClientLeftIsReleasedHarmlessly) {
  LoopClient loop;
  service.holdNext("*", "/api/v1/version");
  GCancellable* cancel = g_cancellable_new();
  auto pending = loop.start("GET", service.url("/api/v1/version"), {}, "", cancel);
  ASSERT_TRUE(loop.spinUntil([&] { return !service.held().empty(); }));
  g_cancellable_cancel(cancel);
  // Waits until the client has really given up, so that the release below meets a request whose
  // client is gone.
  ASSERT_TRUE(loop.spinUntil([&] { return pending->done; }));
  g_object_unref(cancel);
  // The count is still 1: a request stays in the held list after its client has left.
  EXPECT_EQ(service.release(), 1);
  EXPECT_EQ(service.call("GET", "/api/v1/version").status, 200u) << "the service lives on";
}

TEST_F(ServiceHttpTest, DelayedHeadersComeNoEarlierThanAsked) {
  service.delayNext("GET", "/api/v1/version", 300);
  // The monotonic clock counts microseconds and ignores changes of the system time, so 300 ms is
  // 300000 here. Only a lower bound is checked, because a slow machine may take longer.
  gint64 start = g_get_monotonic_time();
  Answer delayed = service.call("GET", "/api/v1/version");
  EXPECT_EQ(delayed.status, 200u);
  EXPECT_GE(g_get_monotonic_time() - start, 300000);
}

// Three forms of a prepared failure: a JSON body, a plain text body and no body. The content type
// follows the form, application/json for the first and text/plain for the second.
TEST_F(ServiceHttpTest, FailNextAnswersOnceWithStatusHeadersAndBody) {
  service.failNext("GET", "/api/v1/version", 503,
                   {{"Retry-After", "5"}, {"Cache-Control", "No-Store, max-age=0"}},
                   {{"ok", false}, {"error_code", 503}, {"description", "bảo trì"}});
  Answer failed = service.call("GET", "/api/v1/version");
  EXPECT_EQ(failed.status, 503u);
  EXPECT_EQ(failed.header("retry-after"), "5");
  // The header value must come through with its capitals unchanged, while the name is looked up in
  // lower case.
  EXPECT_EQ(failed.header("cache-control"), "No-Store, max-age=0");
  EXPECT_EQ(failed.header("content-type"), "application/json");
  EXPECT_EQ(failed.json()["description"], "bảo trì");
  // The rule was used up by the request before, so the real route answers again.
  EXPECT_EQ(service.call("GET", "/api/v1/version").status, 200u);

  service.failNextText("POST", "/api/v1/login", 503, "PLIMO Chat đang bảo trì", {{"Retry-After", "1"}});
  Answer text = service.call("POST", "/api/v1/login", {{"username", "x"}, {"password", "y"}});
  EXPECT_EQ(text.status, 503u);
  EXPECT_EQ(text.body, "PLIMO Chat đang bảo trì");
  EXPECT_EQ(text.header("content-type"), "text/plain; charset=utf-8");

  // The star as method and at the end of the path matches any method and any path under that
  // prefix. The 500 therefore comes from the rule, whatever the path is.
  service.failNext("*", "/api/v1/*", 500);
  Answer empty = service.call("GET", "/api/v1/anything");
  EXPECT_EQ(empty.status, 500u);
  EXPECT_EQ(empty.body, "");
}

TEST_F(ServiceHttpTest, RetryAfterOnTheRealAnswerAndStickyRules) {
  Rule rule;
  rule.path = "/api/v1/version";
  // Zero means no limit: the rule stays until clearRules. The three rounds below would see the
  // header only once if the rule were spent by its first use.
  rule.times = 0;
  // No status is set in this rule, so the route's own answer goes out with this header added.
  rule.headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};
  service.addRule(rule);
  for (int i = 0; i < 3; ++i) {
    Answer answer = service.call("GET", "/api/v1/version");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.json()["version"], "1.0.0-dev") << "the route still answers";
    EXPECT_EQ(answer.header("Retry-After"), "Wed, 21 Oct 2015 07:28:00 GMT");
  }
  service.clearRules();
  EXPECT_FALSE(service.call("GET", "/api/v1/version").header("Retry-After"));

  service.retryAfterNext("POST", "/api/v1/ticket", 429, "120");
  // Sent without a bearer token, which this route would answer with 401. Getting 429 shows that
  // the rule answers ahead of the sign-in check.
  Answer limited = service.call("POST", "/api/v1/ticket", {{"url", "http://x"}});
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(limited.header("retry-after"), "120");
}

// Headers first, then the chunks, then an end that waits for release: a reader sees the body
// arrive piece by piece after the headers, without any timing assumption.
TEST_F(ServiceHttpTest, StreamedBodyArrivesInChunksAfterTheHeaders) {
  // The three pieces have 5, 6 and 4 bytes, 15 in all, which is the count the read loop waits for.
  // The final true holds the end of the body until release.
  service.streamNext("GET", "/api/v1/version", {"{\"ver", "sion\":", "\"x\"}"}, 20, true);
  LoopClient loop;
  SoupMessage* message = soup_message_new("GET", service.url("/api/v1/version").c_str());
  GError* error = nullptr;
  // Returns as soon as the headers are in, with the body still to be read from the stream. That
  // lets the test look at status and encoding first.
  GInputStream* body = soup_session_send(loop.session(), message, nullptr, &error);
  // The message is evaluated only when the check fails, and then error has been set.
  ASSERT_NE(body, nullptr) << error->message;
  EXPECT_EQ(soup_message_get_status(message), 200u);
  EXPECT_EQ(soup_message_headers_get_encoding(soup_message_get_response_headers(message)), SOUP_ENCODING_CHUNKED);

  std::string received;
  char buffer[64];
  // One read may return part of a chunk or several together, so the loop counts bytes and not
  // reads. It must stop at 15, because another read would block on the end that is still held.
  while (received.size() < 15) {
    gssize read = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    ASSERT_GT(read, 0);
    received.append(buffer, read);
  }
  EXPECT_EQ(received, "{\"version\":\"x\"}");
  std::vector<HeldRequest> held;
  ASSERT_TRUE(loop.spinUntil([&] { return !(held = service.held()).empty(); }));
  // "body" tells this hold from the "request" state in HeldRequestWaitsForRelease: here headers
  // and chunks are already out.
  EXPECT_EQ(held[0].state, "body");
  EXPECT_EQ(service.release(), 1);
  // Zero is the regular end of a stream; an error would be -1.
  EXPECT_EQ(g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error), 0) << "the body ends on release";
  g_object_unref(body);
  g_object_unref(message);

  Rule split;
  split.path = "/api/v1/version";
  // With no pieces given, the 3 asks for the route's own body in three parts. Parsing the joined
  // answer shows that no byte was lost or moved.
  split.stream = Rule::Stream{{}, 3, 0, false};
  service.addRule(split);
  EXPECT_EQ(service.call("GET", "/api/v1/version").json()["version"], "1.0.0-dev") << "the real body, cut in three";
}

TEST_F(ServiceHttpTest, BodyCutInTheMiddleFailsTheReader) {
  Rule rule;
  rule.path = "/api/v1/version";
  // The last true cuts the connection after the single piece, where a normal stream would finish
  // its body.
  rule.stream = Rule::Stream{{"{\"part"}, 0, 0, false, true};
  service.addRule(rule);
  LoopClient loop;
  SoupMessage* message = soup_message_new("GET", service.url("/api/v1/version").c_str());
  GError* error = nullptr;
  GInputStream* body = soup_session_send(loop.session(), message, nullptr, &error);
  ASSERT_NE(body, nullptr) << error->message;
  EXPECT_EQ(soup_message_get_status(message), 200u);
  std::string received;
  char buffer[64];
  // Declared outside the loop because its last value is the point of the test: 0 for a regular
  // end, -1 for an error.
  gssize read = 0;
  while ((read = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error)) > 0) received.append(buffer, read);
  // Bytes sent before the cut still reach the reader; only the read after them fails.
  EXPECT_EQ(received, "{\"part");
  EXPECT_EQ(read, -1) << "a cut connection is an error, not the end of the body";
  // The failed read filled error, and the caller has to free it.
  g_clear_error(&error);
  g_object_unref(body);
  g_object_unref(message);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/version").at(0).status, 200) << "the headers did go out";
}

// The client must see a failure and not an empty success. The log tells this case from a body cut
// midway: status 0 here, since no headers went out, against 200 there.
TEST_F(ServiceHttpTest, DroppedRequestGetsNoAnswer) {
  service.dropNext("GET", "/api/v1/version");
  LoopClient loop;
  auto pending = loop.start("GET", service.url("/api/v1/version"));
  ASSERT_TRUE(loop.spinUntil([&] { return pending->done; }));
  EXPECT_FALSE(pending->error.empty());
  EXPECT_FALSE(SOUP_STATUS_IS_SUCCESSFUL(pending->status));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/version").at(0).status, 0);
}

// The first path has no route and the second holds escaped characters, since the log has to record
// requests as sent, whatever the answer. The health call goes in last and must not show up.
TEST_F(ServiceHttpTest, RequestLogKeepsWhatWasSent) {
  service.call("POST", "/api/v1/nowhere/5?caps=people%2Ccallsmic", {{"mute", "night"}},
               {{"X-PLIMOChat-Client", "desktop"}, {"Authorization", "Bearer t"}});
  service.call("DELETE", "/api/v1/devices/a%2Fb%3Ac");
  service.control("GET", "/_control/health");

  auto log = service.requestLog();
  ASSERT_EQ(log.size(), 2u) << "control calls are not logged";
  EXPECT_EQ(log[0].method, "POST");
  // path keeps the query string, while rawPath and query are its two halves around the question
  // mark. The %2C stays encoded in both places.
  EXPECT_EQ(log[0].path, "/api/v1/nowhere/5?caps=people%2Ccallsmic");
  EXPECT_EQ(log[0].rawPath, "/api/v1/nowhere/5");
  EXPECT_EQ(log[0].query, "caps=people%2Ccallsmic");
  EXPECT_EQ(log[0].header("x-plimochat-client"), "desktop");
  // The test named no content type, so the client added it for the JSON body.
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].json(), (nlohmann::json{{"mute", "night"}}));
  EXPECT_EQ(log[0].status, 404);
  EXPECT_EQ(log[1].path, "/api/v1/devices/a%2Fb%3Ac") << "percent-encoding kept as sent";
  EXPECT_LT(log[0].seq, log[1].seq);

  service.clearLog();
  EXPECT_TRUE(service.requestLog().empty());
}

// Each request has one unusable value, and the service must answer with an error status instead of
// accepting it: a status below the three-digit HTTP range, a frame that is a number, a negative
// account id and an unknown control path.
TEST_F(ServiceHttpTest, ControlInterfaceRefusesBadInput) {
  EXPECT_EQ(service.call("POST", "/_control/rules", {{"path", "/x"}, {"status", 42}}).status, 400u);
  // RFC 6455 reserves 1006 for connections that ended without a close frame, so it may not be sent
  // in one.
  EXPECT_EQ(service.call("POST", "/_control/sockets/close", {{"code", 1006}}).status, 400u);
  EXPECT_EQ(service.call("POST", "/_control/sockets/push", {{"frame", 5}}).status, 400u);
  EXPECT_EQ(service.call("GET", "/_control/nothing").status, 404u);
  EXPECT_EQ(service.call("POST", "/_control/accounts", {{"username", "a"}, {"id", -3}}).status, 400u);
}

TEST_F(ServiceHttpTest, QuickEnrolmentWantsTheRightPasswordUntilTheAccountHasAKey) {
  auto ann = service.createAccount("ann");
  struct Case {
    nlohmann::json body;
    unsigned status;
    const char* code;
  };
  // The refused attempts come first and the accepted one last, all on the same account.
  // "secret123" is the password createAccount sets when the test gives none.
  const Case cases[] = {
      {nlohmann::json::object(), 403, "password_needed"},
      {{{"password", "wrong"}}, 403, "password_wrong"},
      {{{"password", "secret123"}}, 200, ""},
  };
  for (const Case& c : cases) {
    Answer answer = service.call("POST", "/api/v1/quick/enroll/begin", c.body, bearer(ann.token));
    EXPECT_EQ(answer.status, c.status) << c.body.dump();
    // Only refusals carry a code, so the empty string in the last row is never compared.
    if (c.status != 200) {
      EXPECT_EQ(answer.json()["code"], c.code) << c.body.dump();
    } else {
      EXPECT_TRUE(answer.json()["challenge"].is_string());
      EXPECT_TRUE(answer.json()["key_id"].is_string());
    }
  }
}

TEST(DemoServiceTest, DemoAccountIsSignedInWithTheGivenToken) {
  DevService::Options options;
  options.demo = true;
  options.demoToken = "demo-token-1";
  DevService demo(options);
  EXPECT_EQ(demo.demoToken(), "demo-token-1");
  Answer me = demo.call("GET", "/api/v1/me", {}, bearer("demo-token-1"));
  ASSERT_EQ(me.status, 200u);
  EXPECT_EQ(me.json()["user"]["username"], "demo");
  // The demo account can also sign in by password, beside the session opened with the given token.
  EXPECT_EQ(demo.call("POST", "/api/v1/login", {{"username", "demo"}, {"password", "demo1234"}}).status, 200u);
  // dump() turns the numeric id into bare digits, which fit straight into the query.
  auto chats = demo.control("GET", "/_control/chats?account=" + me.json()["user"]["id"].dump())["chats"];
  EXPECT_EQ(chats.size(), 5u);
}

// The echo bot's chat as the demo account sees it, read through the pin bar endpoint.
nlohmann::json demoBotPinBar(DevService& demo) {
  Answer me = demo.call("GET", "/api/v1/me", {}, bearer(demo.demoToken()));
  auto chats = demo.control("GET", "/_control/chats?account=" + me.json()["user"]["id"].dump())["chats"];
  for (const nlohmann::json& chat : chats) {
    // The empty default skips a chat without a kind instead of throwing.
    if (chat.value("kind", "") != "bot") continue;
    // seen_as is the chat's id from the demo account's side, which is the one this path needs.
    Answer bar = demo.call("GET", "/api/v1/chats/" + chat["seen_as"].dump() + "/pinbar", {}, bearer(demo.demoToken()));
    EXPECT_EQ(bar.status, 200u);
    return bar.json();
  }
  // ASSERT macros need a function that returns void, so the failure is recorded and an empty
  // object handed back. The caller's lookups then yield null and its comparisons fail without a
  // crash.
  ADD_FAILURE() << "no bot chat in the demo world";
  return nlohmann::json::object();
}

// Both runs must show the plan, but only the one started with --demo-pins may show pins. Each case
// starts its own service, because the arguments are given at start.
TEST(DemoServiceTest, EchoBotChatHoldsItsPlanAndPinsOnlyWhenAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> previews;  // newest first
    // Runs parallel to previews: the first preview was pinned by the user, the second by the bot.
    std::vector<std::string> pinnedBy;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"--demo-pins"},
       {"Mẹo: gõ /plan để xem kế hoạch của mình.", "Quy tắc: mình chỉ nhắc lại, không sửa nội dung."},
       {"user", "bot"}},
  };
  for (const Case& c : cases) {
    DevService::Options options;
    options.demo = true;
    options.extraArgs = c.args;
    DevService demo(options);
    nlohmann::json bar = demoBotPinBar(demo);
    // Names the case in each failure below; front() is reached only when there is an argument.
    SCOPED_TRACE(c.args.empty() ? "--demo" : c.args.front());
    EXPECT_EQ(bar["plan"]["plan_id"], "demoplan");
    EXPECT_EQ(bar["pins"]["total"], c.previews.size());
    std::vector<std::string> previews, by;
    for (const nlohmann::json& pin : bar["pins"]["pins"]) {
      previews.push_back(pin["preview"]);
      by.push_back(pin["pinned_by"]);
      EXPECT_EQ(pin["sender"], "bot");
    }
    // Comparing whole vectors checks number and order together, so swapped pins fail too.
    EXPECT_EQ(previews, c.previews);
    EXPECT_EQ(by, c.pinnedBy);
  }
}

}  // namespace
}  // namespace plimo::testing
