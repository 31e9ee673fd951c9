// The request pipeline against the service double: headers, answers and their errors, hooks,
// header deadlines, aborts and the body wrapper.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/async/soup.h"
#include "app/kit/format_error.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// The table below sends this text both as the description of a JSON object and as a plain text
// body. Neither form has an error member, so the text does not become the exception's error.
constexpr const char* kMaintenance = "PLIMO Chat đang bảo trì vài phút, ứng dụng sẽ tự kết nối lại.";

// The two arguments of one onNetworkResult call. The defaulted comparison lets a test compare the
// whole list, which checks the number and order of the reports along with their values.
struct NetResult {
  bool success;
  bool degraded;
  bool operator==(const NetResult&) const = default;
};

// A client signed in as a fresh account, with the session hooks recording into members. Tests
// start a request, let the double answer, hold or drop it, and then compare the exception with
// what the hooks saw. Network traffic runs in real time through waitReal, while deadlines follow
// the virtual clock.
class RequestTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The account has to exist first, because its token goes into the client.
    account = service.createAccount("anna");
    api = homeApi(account.token);
    api->session().onNetworkResult = [this](bool s, bool d) { results.push_back({s, d}); };
    api->session().onTransportFailure = [this] { ++transportFailures; };
    api->session().onUnauthorized = [this] { ++unauthorized; };
  }
  // A test that aborts or times out can leave its exchange held at the double, so it is let go
  // here.
  void TearDown() override { service.release(0); }

  DevService::Account account;
  std::unique_ptr<Api> api;
  std::vector<NetResult> results;
  int transportFailures = 0;
  int unauthorized = 0;
};

// ---- What goes out ---------------------------------------------------------------------------------

TEST_F(RequestTest, ReadCarriesOnlyTheAuthorisation) {
  // Both the name and the value of a parameter are encoded. Left raw, the & in the value would
  // split it into a second parameter.
  Json answer = finish(ApiAccess::get(*api, "/api/v1/me", {{"a b", "c&d"}}));
  EXPECT_EQ(answer["user"]["username"], "anna");
  auto log = service.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + account.token);
  // A read carries neither of the two headers that a write does, the client header and the content
  // type.
  EXPECT_FALSE(log[0].header("X-PLIMOChat-Client"));
  EXPECT_FALSE(log[0].header("Content-Type"));
  EXPECT_EQ(log[0].query, "a%20b=c%26d");
}

// A redirect takes the credential along only within the origin it was written for: the session token
// of the home client and the ticket of another origin's client both stay behind when the answer
// points at a third host.
TEST_F(RequestTest, RedirectCarriesTheCredentialOnlyWithinItsOrigin) {
  DevService peer(service.peerOptions("other"));
  DevService third;
  std::unique_ptr<Api> other = api->at(peer.origin());
  struct Client {
    const char* name;
    Api* api;
    DevService* origin;
  };
  for (const Client& c : {Client{"home", api.get(), &service}, Client{"other origin", other.get(), &peer}}) {
    SCOPED_TRACE(c.name);
    // Both logs are emptied on each turn, so the counts of 1 below belong to the current client
    // alone.
    third.clearLog();
    c.origin->clearLog();
    // The absolute Location leads to the third host. The relative one in the next rule resolves
    // against the origin that answered, so that hop keeps its credential.
    c.origin->failNext("GET", "/api/v1/away", 302, {{"Location", third.url("/api/v1/version")}});
    c.origin->failNext("GET", "/api/v1/near", 302, {{"Location", "/api/v1/version"}});
    finish(ApiAccess::get(*c.api, "/api/v1/away"));
    finish(ApiAccess::get(*c.api, "/api/v1/near"));
    auto away = third.requestsTo("GET", "/api/v1/version");
    // The request must have arrived before its missing header means anything. The assertion also
    // guards away[0].
    ASSERT_EQ(away.size(), 1u);
    EXPECT_FALSE(away[0].header("Authorization"));
    auto near = c.origin->requestsTo("GET", "/api/v1/version");
    ASSERT_EQ(near.size(), 1u);
    EXPECT_TRUE(near[0].header("Authorization"));
  }
}

TEST_F(RequestTest, WriteWithoutBodyCarriesClientHeaderAndJsonContentType) {
  // Despite its name, failNext also scripts a success: the next POST to this path is answered 200
  // with the given JSON.
  service.failNext("POST", "/api/v1/echo", 200, {}, Json{{"ok", true}});
  Json answer = finish(ApiAccess::send(*api, "POST", "/api/v1/echo"));
  EXPECT_EQ(answer, (Json{{"ok", true}}));
  auto log = service.requestsTo("POST", "/api/v1/echo");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("X-PLIMOChat-Client"), "desktop");
  // The content type goes out even though the body is empty.
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + account.token);
  EXPECT_EQ(log[0].body, "");
}

TEST_F(RequestTest, WriteSendsTheJsonBodyInKeyOrder) {
  service.failNext("PUT", "/api/v1/echo", 200, {}, Json::object());
  Json body = Json::object();
  // z is set before a to show that members go out in the order they were added, not sorted. The
  // accented letter stays UTF-8 and is not turned into an escape.
  body["z"] = 1;
  body["a"] = "ả";
  finish(ApiAccess::send(*api, "PUT", "/api/v1/echo", body));
  auto log = service.requestsTo("PUT", "/api/v1/echo");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "{\"z\":1,\"a\":\"ả\"}");
}

TEST_F(RequestTest, HomeClientWithoutTokenSendsNoAuthorisation) {
  // An emptied token must act like no token. The next line compares this client with one built
  // without a token, and the loop then checks the logged requests of both.
  api->session().token = "";
  EXPECT_EQ(finish(api->webVersion()), finish(homeApi()->webVersion()));
  for (const auto& entry : service.requestsTo("GET", "/api/v1/version")) {
    EXPECT_FALSE(entry.header("Authorization"));
  }
}

// The guard runs twice before a write goes out. This one passes the first time and throws the
// second, so a change between the two checks still stops the request. The caller gets the guard's
// own exception type, not an ApiException.
TEST_F(RequestTest, GuardFailureEndsTheWriteBeforeAnythingIsSent) {
  int calls = 0;
  auto out = start(ApiAccess::send(*api, "POST", "/api/v1/echo", std::nullopt, [&] {
    if (++calls == 2) throw std::logic_error("account changed");
  }));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<std::logic_error>());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/echo").empty());
}

// ---- Answers ---------------------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  unsigned status;
  HeaderList headers;
  // A row fills at most one of body and bodyText. With neither, the rule is left without a body.
  std::optional<Json> body;
  std::optional<std::string> bodyText;
  // Expected.
  std::string error;
  std::string code;
  std::string home;
  // The text of the Retry-After header as it was received, or nullopt when the answer had none.
  std::optional<std::string> retryAfter;
  // Whether the answer counts as proof that the write was not carried out. The status alone does
  // not settle it: rows with status 503 expect either value.
  bool rejectedBeforeWrite;
  // Success first, then degraded, as the hook receives them.
  NetResult result;
};

// Without this, gtest would print a failing parameter as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTable : public RequestTest, public ::testing::WithParamInterface<AnswerCase> {};

// Each row becomes one rule at the double, and the POST that meets it must fail with the expected
// exception fields. It must also give exactly one network result and leave no request counted as
// running.
TEST_P(AnswerTable, GivesTheExceptionFieldsAndTheNetworkResult) {
  const AnswerCase& c = GetParam();
  Rule rule;
  rule.method = "POST";
  rule.path = "/api/v1/thing";
  rule.status = c.status;
  rule.headers = c.headers;
  rule.body = c.body;
  rule.bodyText = c.bodyText;
  // The test is whether a text was given, not whether it has content, so the empty text of
  // status_500_empty is also sent as plain text.
  if (c.bodyText) rule.contentType = "text/plain; charset=utf-8";
  service.addRule(rule);
  auto out = start(ApiAccess::send(*api, "POST", "/api/v1/thing", Json{{"x", 1}}));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e) << c.name;
  EXPECT_EQ(e->status, static_cast<int>(c.status));
  EXPECT_EQ(e->error, c.error);
  EXPECT_EQ(e->code, c.code);
  EXPECT_EQ(e->home, c.home);
  EXPECT_EQ(e->retryAfter, c.retryAfter);
  EXPECT_EQ(e->rejectedBeforeWrite, c.rejectedBeforeWrite);
  EXPECT_FALSE(e->timedOut);
  // The double writes object keys in its own order.
  EXPECT_EQ(nlohmann::json::parse(kit::dumpJson(e->body)),
            c.body && c.body->is_object() ? nlohmann::json::parse(kit::dumpJson(*c.body)) : nlohmann::json::object());
  EXPECT_EQ(results, (std::vector<NetResult>{c.result}));
  // An error status is still an answer, so the transport hook stays silent.
  EXPECT_EQ(transportFailures, 0);
  EXPECT_EQ(api->runningRequests(), 0u);
}

// The object has no error member, so the exception falls back to the wording built from the
// status.
const Json kMaintenanceObject = Json{{"ok", false}, {"error_code", 503}, {"description", kMaintenance}};

// Neighbouring rows change one input at a time. The region text counts as rejected before the
// write with Retry-After 5, and not without it. Maintenance needs both Retry-After and no-store,
// which is found in "private, No-Store , max-age=0" despite its case and spaces, while no-cache
// does not count. 521 and 522 are rejections without any header. Degraded is true for 502, 521 and
// 522, but not for 500, 503 or 504. Members of the wrong type, such as code 7, give empty strings.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AnswerTable,
    ::testing::Values(
        AnswerCase{"region_closed_retry_after", 503, {{"Retry-After", "5"}},
                   Json{{"error", "Máy chủ vùng này chưa mở."}}, std::nullopt,
                   "Máy chủ vùng này chưa mở.", "", "", "5", true, {false, false}},
        AnswerCase{"region_closed_no_retry_after", 503, {}, Json{{"error", "Máy chủ vùng này chưa mở."}},
                   std::nullopt, "Máy chủ vùng này chưa mở.", "", "", std::nullopt, false, {false, false}},
        AnswerCase{"bot_moving", 503, {{"Retry-After", "2"}},
                   Json{{"error", "Bot đang chuyển sang máy chủ khác, thử lại sau vài giây."}}, std::nullopt,
                   "Bot đang chuyển sang máy chủ khác, thử lại sau vài giây.", "", "", "2", true, {false, false}},
        AnswerCase{"other_503_text", 503, {{"Retry-After", "5"}}, Json{{"error", "Bận."}}, std::nullopt, "Bận.",
                   "", "", "5", false, {false, false}},
        AnswerCase{"maintenance_object_no_store", 503,
                   {{"Retry-After", "30"}, {"Cache-Control", "private, No-Store , max-age=0"}},
                   kMaintenanceObject, std::nullopt, "Máy chủ báo lỗi 503.", "", "", "30", true, {false, false}},
        AnswerCase{"maintenance_object_without_no_store", 503,
                   {{"Retry-After", "30"}, {"Cache-Control", "no-cache"}}, kMaintenanceObject, std::nullopt,
                   "Máy chủ báo lỗi 503.", "", "", "30", false, {false, false}},
        AnswerCase{"maintenance_text_no_store", 503, {{"Retry-After", "30"}, {"Cache-Control", "no-store"}},
                   std::nullopt, std::string(kMaintenance), "Máy chủ báo lỗi 503.", "", "", "30", true,
                   {false, false}},
        AnswerCase{"maintenance_object_no_retry_after", 503, {{"Cache-Control", "no-store"}}, kMaintenanceObject,
                   std::nullopt, "Máy chủ báo lỗi 503.", "", "", std::nullopt, false, {false, false}},
        AnswerCase{"status_521", 521, {}, std::nullopt, std::nullopt, "Máy chủ báo lỗi 521.", "", "",
                   std::nullopt, true, {false, true}},
        AnswerCase{"status_522", 522, {}, Json{{"error", "Hết giờ."}}, std::nullopt, "Hết giờ.", "", "",
                   std::nullopt, true, {false, true}},
        AnswerCase{"status_502", 502, {}, std::nullopt, std::nullopt, "Máy chủ báo lỗi 502.", "", "",
                   std::nullopt, false, {false, true}},
        AnswerCase{"status_504", 504, {}, std::nullopt, std::nullopt, "Máy chủ báo lỗi 504.", "", "",
                   std::nullopt, false, {false, false}},
        AnswerCase{"status_500_empty", 500, {}, std::nullopt, std::string(""), "Máy chủ báo lỗi 500.", "", "",
                   std::nullopt, false, {false, false}},
        AnswerCase{"wrong_home", 409, {},
                   Json{{"error", "Sai máy chủ."}, {"code", "wrong_home"}, {"home", "https://b.example"}},
                   std::nullopt, "Sai máy chủ.", "wrong_home", "https://b.example", std::nullopt, false,
                   {false, false}},
        AnswerCase{"mistyped_members", 404, {}, Json{{"error", nullptr}, {"code", 7}, {"home", false}},
                   std::nullopt, "Máy chủ báo lỗi 404.", "", "", std::nullopt, false, {false, false}},
        AnswerCase{"body_not_an_object", 400, {}, Json::array({1, 2}), std::nullopt, "Máy chủ báo lỗi 400.", "",
                   "", std::nullopt, false, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A success that cannot be parsed does not throw. The caller gets {}, so it has to cope with
// missing members, and the network result is still a success.
TEST_F(RequestTest, SuccessWithABodyThatIsNotJsonGivesAnEmptyObject) {
  Rule rule;
  rule.method = "GET";
  rule.path = "/api/v1/plain";
  rule.status = 200;
  rule.bodyText = "hello, not JSON";
  rule.contentType = "text/plain";
  service.addRule(rule);
  EXPECT_EQ(finish(ApiAccess::get(*api, "/api/v1/plain")), Json::object());
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}}));
}

// ---- A refused session -----------------------------------------------------------------------------

TEST_F(RequestTest, SessionCheckAnswered401DoesNotCallTheHook) {
  // The double refuses this token. For the session check the exception is the whole report, so the
  // caller must act on the 401 itself.
  api->session().token = "wrong";
  auto out = start(ApiAccess::get(*api, "/api/v1/me"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 401);
  EXPECT_EQ(unauthorized, 0);
}

TEST_F(RequestTest, OtherHomeRequestAnswered401CallsTheHookOnceBeforeFailing) {
  api->session().token = "wrong";
  // Starts as true, so the last check would also fail if the hook never ran.
  bool failedWhenHookRan = true;
  // Declared ahead of the hook, which captures it by reference. It is assigned before an answer
  // can arrive, so the hook does not meet a null pointer.
  std::shared_ptr<Outcome<Json>> out;
  api->session().onUnauthorized = [&] {
    ++unauthorized;
    // At this moment the request must still be open: the owner learns of the lost session before
    // the caller sees the failure.
    failedWhenHookRan = out->done;
  };
  out = start(ApiAccess::send(*api, "POST", "/api/v1/ticket", Json{{"url", "http://127.0.0.1:1"}}));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->errorAs<ApiException>()->status, 401);
  EXPECT_EQ(unauthorized, 1);
  EXPECT_FALSE(failedWhenHookRan);
}

// Only the session check itself is exempt: every other read refused with 401 tells the owner, also
// one whose path merely starts like it.
struct RefusedReadCase {
  const char* name;
  const char* path;
  // Expected.
  int unauthorized;
};

void PrintTo(const RefusedReadCase& c, std::ostream* os) { *os << c.name; }

class RefusedReadTable : public RequestTest, public ::testing::WithParamInterface<RefusedReadCase> {};

TEST_P(RefusedReadTable, TellsTheOwnerUnlessItIsTheSessionCheck) {
  const RefusedReadCase& c = GetParam();
  // The client's token is valid here and the 401 is scripted, so only the path can make the rows
  // differ.
  service.failNext("GET", c.path, 401, {}, Json{{"error", "Hết phiên."}});
  auto out = start(ApiAccess::get(*api, c.path));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  ASSERT_TRUE(out->errorAs<ApiException>());
  EXPECT_EQ(out->errorAs<ApiException>()->status, 401);
  EXPECT_EQ(unauthorized, c.unauthorized);
}

// /api/v1/me/avatar adds a segment to the session check, and /api/v1/messages shares its first
// letters. Both expect one call of the hook, which a comparison by prefix would suppress.
INSTANTIATE_TEST_SUITE_P(Paths, RefusedReadTable,
                         ::testing::Values(RefusedReadCase{"session_check", "/api/v1/me", 0},
                                           RefusedReadCase{"below_the_session_check", "/api/v1/me/avatar", 1},
                                           RefusedReadCase{"same_beginning", "/api/v1/messages", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Header deadlines ------------------------------------------------------------------------------

TEST_F(RequestTest, ReadWhoseHeadersNeverComeFailsAtTwentySeconds) {
  // The hold has to be set before the request starts. Waiting until the double has the request
  // then makes sure it is under way before the clock moves.
  service.holdNext("GET", "/api/v1/version");
  auto out = start(api->webVersion());
  ASSERT_TRUE(waitHeld());
  // 19999 ms leaves the request running, and one more makes 20000, the exact deadline.
  clock.advance(19999ms);
  EXPECT_FALSE(out->done);
  EXPECT_EQ(api->runningRequests(), 1u);
  clock.advance(1ms);
  // Moving the clock only fires the deadline. The task still needs the loop to run before it is
  // done.
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_TRUE(e->timedOut);
  EXPECT_FALSE(e->rejectedBeforeWrite);
  EXPECT_EQ(e->error, "Không kết nối được máy chủ.");
  // A timeout is reported as degraded, unlike an abort by the caller, and it does not count as a
  // transport failure.
  EXPECT_EQ(results, (std::vector<NetResult>{{false, true}}));
  EXPECT_EQ(transportFailures, 0);
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(RequestTest, WriteWaitsThirtySecondsForItsHeaders) {
  service.holdNext("POST", "/api/v1/ticket");
  auto out = start(api->ticketFor("http://127.0.0.1:9"));
  ASSERT_TRUE(waitHeld());
  // 25 s is past the 20 s of a read, so a write under that deadline would have failed by now. Once
  // released, it still completes normally.
  clock.advance(25s);
  EXPECT_FALSE(out->done);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_FALSE(out->get().ticket.empty());
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}}));
}

TEST_F(RequestTest, ExplicitTimeoutReplacesTheDefault) {
  service.holdNext("GET", "/api/v1/version");
  auto out = start(ApiAccess::get(*api, "/api/v1/version", {}, Api::kQuickTimeout));
  ASSERT_TRUE(waitHeld());
  // Five seconds end the request here, where the default of a read would leave it waiting for 15
  // more.
  clock.advance(5s);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<ApiException>()->timedOut);
}

TEST_F(RequestTest, BodyThatStreamsForMinutesIsNeverCutByTheDeadline) {
  // The three chunks join to {"version":"9.9"}. The end is held back, so the body stays open after
  // its last byte.
  service.streamNext("GET", "/api/v1/version", {"{\"vers", "ion\":", "\"9.9\"}"}, 0, /*holdEnd=*/true);
  auto out = start(api->webVersion());
  ASSERT_TRUE(waitReal([&] {
    // State "body" means that the double is past the headers, which are all the deadline covers.
    auto held = service.held();
    return !held.empty() && held[0].state == "body";
  }));
  // 300 s is fifteen times the deadline of a read. The request must still be waiting for the end
  // of its body.
  clock.advance(5min);
  EXPECT_FALSE(out->done);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->get(), "9.9");
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}}));
  EXPECT_EQ(api->runningRequests(), 0u);
}

// ---- Aborts and transport failures -----------------------------------------------------------------

TEST_F(RequestTest, CallerAbortBeforeHeadersReportsOnlyTheNetworkResult) {
  service.holdNext("GET", "/api/v1/version");
  async::AbortTrigger trigger;
  auto out = start(api->webVersion(trigger));
  ASSERT_TRUE(waitHeld());
  // The caller's own abort ends as an ApiException with status 0. Its network result is {false,
  // false}, where a timeout gives {false, true}.
  trigger.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_FALSE(e->timedOut);
  EXPECT_EQ(results, (std::vector<NetResult>{{false, false}}));
  EXPECT_EQ(transportFailures, 0);
}

TEST_F(RequestTest, AbortRequestsStopsAWaitingRequest) {
  service.holdNext("GET", "/api/v1/version");
  auto out = start(api->webVersion());
  ASSERT_TRUE(waitHeld());
  api->abortRequests();
  // The count drops within abortRequests itself, before the loop has run and the task has ended.
  EXPECT_EQ(api->runningRequests(), 0u);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->errorAs<ApiException>()->status, 0);
}

// An owner that drops a request's task while it waits for its headers (a retry policy that goes away
// with its try in flight): the request stops and no longer counts as running.
TEST_F(RequestTest, ARequestWhoseTaskIsDroppedBeforeItsHeadersNoLongerRuns) {
  // Reads and writes start through different functions, so both are dropped once.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    service.holdNext(method, "/api/v1/thing");
    // The optional allows the task to be destroyed at a chosen moment. Creating it is enough to
    // send the request.
    std::optional<async::Task<Json>> request;
    if (std::string_view(method) == "GET") {
      request.emplace(ApiAccess::get(*api, "/api/v1/thing"));
    } else {
      request.emplace(ApiAccess::send(*api, "POST", "/api/v1/thing", Json{{"x", 1}}));
    }
    ASSERT_TRUE(waitHeld());
    EXPECT_EQ(api->runningRequests(), 1u);
    request.reset();
    EXPECT_EQ(api->runningRequests(), 0u);
    service.release(0);
    // The double must have let go of this exchange before the next turn, or waitHeld could be
    // satisfied by the old one.
    ASSERT_TRUE(waitReal([&] { return service.held().empty(); }));
  }
}

// An owner that aborts its requests and then destroys the client (as a signed-out state does): the
// abort reaches the request after the client is gone, and still reaches the session's hooks.
TEST_F(RequestTest, AnAbortArrivingAfterTheClientIsGoneEndsTheRequestCleanly) {
  service.holdNext("GET", "/api/v1/version");
  auto out = start(api->webVersion());
  ASSERT_TRUE(waitHeld());
  api->abortRequests();
  // The loop does not run between the abort and this line, so the request's task resumes only when
  // its client no longer exists.
  api.reset();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->error);
  EXPECT_EQ(results.size(), 1u);
}

TEST_F(RequestTest, DroppedConnectionIsATransportFailure) {
  service.dropNext("GET", "/api/v1/version");
  auto out = start(api->webVersion());
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  // A broken connection also has status 0. The timedOut flag and the transport hook tell it from a
  // deadline.
  EXPECT_FALSE(e->timedOut);
  EXPECT_EQ(transportFailures, 1);
  EXPECT_EQ(results, (std::vector<NetResult>{{false, false}}));
}

TEST_F(RequestTest, RefusedConnectionIsATransportFailure) {
  Api::Options options;
  // Nothing is expected to listen on this port, so the connection is refused before a request can
  // be sent.
  options.origin = kit::parseOrigin("http://127.0.0.1:1");
  Api closed(clock, std::move(options));
  // This client has a session of its own, so the hooks set up by the fixture do not reach it.
  closed.session().onTransportFailure = [this] { ++transportFailures; };
  closed.session().onNetworkResult = [this](bool s, bool d) { results.push_back({s, d}); };
  auto out = start(closed.webVersion());
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_EQ(out->errorAs<ApiException>()->status, 0);
  EXPECT_EQ(transportFailures, 1);
  EXPECT_EQ(results, (std::vector<NetResult>{{false, false}}));
}

// The double drops the connection under the first copy of a write that goes out on a connection an
// earlier request left open. The server must see the whole body once, or nothing; never a copy
// without its body.
class DroppedWriteTable : public RequestTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DroppedWriteTable, ReachesTheServerWholeOrNotAtAll) {
  const std::string method = GetParam();
  finish(api->webVersion());  // leaves an idle connection for the write to reuse
  // Set after the first request has finished, so the drop hits the write and not the request that
  // opened the connection.
  service.dropNext(method, "/api/v1/echo");
  Json body = Json{{"name", "Việc"}};
  auto out = start(ApiAccess::send(*api, method, "/api/v1/echo", body));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // This check covers every copy the double logged. A resent copy that had lost its body would
  // show up here.
  for (const auto& entry : service.requestsTo(method, "/api/v1/echo")) {
    EXPECT_EQ(entry.body, body.dump()) << "copy " << entry.seq << " answered " << entry.status;
  }
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e) << "the dropped write did not fail";
  EXPECT_EQ(e->status, 0);
  // One copy means that no layer below the caller repeated the write by itself. A hidden repeat
  // could carry it out twice.
  EXPECT_EQ(service.requestsTo(method, "/api/v1/echo").size(), 1u);
  EXPECT_EQ(transportFailures, 1);

  // The caller's own next try goes out whole.
  service.failNext(method, "/api/v1/echo", 200, {}, Json::object());
  EXPECT_EQ(finish(ApiAccess::send(*api, method, "/api/v1/echo", body)), Json::object());
  auto log = service.requestsTo(method, "/api/v1/echo");
  // The dropped copy is log[0], so the caller's second try is log[1].
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].body, body.dump());
}

// Each verb that can carry a body gets the same check, since an HTTP stack may treat some of them
// as repeatable.
INSTANTIATE_TEST_SUITE_P(Writes, DroppedWriteTable, ::testing::Values("PUT", "POST", "DELETE", "PATCH"),
                         [](const auto& info) { return std::string(info.param); });

class BodyTest : public RequestTest {
 protected:
  // Scripts a 200 answer streamed in the given chunks. With holdEnd the body stays open after the
  // last chunk, and with dropEnd the connection breaks instead of ending properly.
  void streamOk(std::vector<std::string> chunks, bool holdEnd, bool dropEnd = false) {
    Rule rule;
    rule.method = "GET";
    rule.path = "/api/v1/download";
    rule.status = 200;
    rule.stream = Rule::Stream{std::move(chunks), 0, 0, holdEnd, dropEnd};
    service.addRule(rule);
  }
  // Headers and a first chunk arrive; the body then stays open.
  ApiResponse openBody() {
    streamOk({"first", "second"}, /*holdEnd=*/true);
    std::string url = ApiAccess::u(*api, "/api/v1/download");
    // Returns as soon as the headers are in, with the body still to be read. The callable holds
    // its own copy of the url, so it does not depend on this function's local.
    return finish(ApiAccess::headers(*api, [url] { return ApiAccess::message("GET", url); }));
  }
};

TEST_F(BodyTest, AbortDuringTheBodyGivesTheReaderTheAbortAndThenTheEnd) {
  ApiResponse response = openBody();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(api->runningRequests(), 1u);
  auto first = finish(response.body.next());
  ASSERT_TRUE(first);
  // Only the beginning is compared, because the network may deliver both chunks in one piece.
  EXPECT_EQ(first->substr(0, 5), "first");
  api->abortRequests();
  // The request stops counting at the abort, although the reader has not noticed it yet.
  EXPECT_EQ(api->runningRequests(), 0u);
  auto second = start(response.body.next());
  ASSERT_TRUE(waitReal([&] { return second->done; }));
  // The abort is given to the reader once, as an exception that names the path. The read after it
  // returns nullopt, like a normal end.
  auto aborted = second->errorAs<async::AbortedError>();
  ASSERT_TRUE(aborted);
  EXPECT_NE(std::string(aborted->what()).find("/api/v1/download"), std::string::npos);
  EXPECT_EQ(finish(response.body.next()), std::nullopt);
  // The headers were the only result; the abort in the body reports nothing.
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}}));
  EXPECT_EQ(transportFailures, 0);
}

TEST_F(BodyTest, ReaderThatCancelsReleasesTheRequest) {
  ApiResponse response = openBody();
  EXPECT_EQ(api->runningRequests(), 1u);
  // Cancelling is the reader's own choice, so the next read gives the plain end and no exception.
  response.body.cancel();
  EXPECT_EQ(api->runningRequests(), 0u);
  EXPECT_EQ(finish(response.body.next()), std::nullopt);
}

// A read that already waits for the network ends as soon as the reader cancels (the end) or the
// request is aborted (the abort), not when the server next sends something.
enum class StopBy { readerCancel, abortRequests };

class PendingReadTest : public BodyTest, public ::testing::WithParamInterface<StopBy> {};

TEST_P(PendingReadTest, StoppingEndsAReadWaitingForTheNetwork) {
  ApiResponse response = openBody();
  std::string received;
  // Reads all 5 + 6 = 11 bytes, in however many pieces they come, so that the next read finds
  // nothing and has to wait for the network. The size check stops the loop if more arrives than
  // was sent.
  while (received != "firstsecond") {
    auto piece = finish(response.body.next());
    ASSERT_TRUE(piece);
    received += *piece;
    ASSERT_LE(received.size(), 11u);
  }
  auto waiting = start(response.body.next());
  // 200 ms without a result shows that the read is really pending. Otherwise the stop below would
  // test nothing.
  EXPECT_FALSE(waitReal([&] { return waiting->done; }, 200));
  if (GetParam() == StopBy::readerCancel) {
    response.body.cancel();
  } else {
    api->abortRequests();
  }
  // The double still holds the body open, so only the stop itself can end the read within these
  // two seconds.
  ASSERT_TRUE(waitReal([&] { return waiting->done; }, 2000));
  if (GetParam() == StopBy::readerCancel) {
    EXPECT_EQ(waiting->get(), std::nullopt);
  } else {
    EXPECT_TRUE(waiting->errorAs<async::AbortedError>());
  }
  EXPECT_EQ(api->runningRequests(), 0u);
  EXPECT_EQ(finish(response.body.next()), std::nullopt);
  EXPECT_EQ(transportFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, PendingReadTest, ::testing::Values(StopBy::readerCancel, StopBy::abortRequests));

// Sign-out aborts every request; one of them may have its headers in while its step is still
// queued to resume. That request ends as aborted, its open body is let go of, and the client goes on.
TEST_F(BodyTest, AbortRequestsBetweenTheHeadersAndTheResumeEndsTheRequestCleanly) {
  // The chunks join to {"folders":[]}, a valid answer. If the request fails, the abort is the
  // cause and not the content.
  streamOk({"{\"folders\":", "[]}"}, /*holdEnd=*/true);
  auto out = start(ApiAccess::get(*api, "/api/v1/download"));
  // One dispatch at a time until the double has the request; then the loop stands still while the
  // double sends the headers and holds the body open; then one dispatch at a time again until the
  // headers' completion has queued the step's resumption.
  GMainContext* context = scope.context();
  auto step = [&] {
    // Runs at most one dispatch without blocking, and sleeps 1 ms when there is none. This bounds
    // the idle waiting of each 5000-turn loop below to about five seconds.
    if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
  };
  for (int i = 0; i < 5000 && service.requestsTo("GET", "/api/v1/download").empty(); ++i) step();
  // Only sleeps and does not run the loop, so the client cannot take in the headers before the
  // double is known to be in the body.
  for (int i = 0; i < 5000 && service.held().empty(); ++i) g_usleep(1000);
  ASSERT_EQ(service.held().size(), 1u);
  ASSERT_EQ(service.held()[0].state, "body");
  async::drainMicrotasks();  // nothing read the headers yet: these are earlier steps' leftovers
  for (int i = 0; i < 5000 && async::pendingMicrotasks() == 0 && !out->done; ++i) step();
  // Confirms that the narrow moment was reached: a resumption is queued and the task has not
  // ended. Without these two checks the test could pass on an ordinary abort.
  ASSERT_GT(async::pendingMicrotasks(), 0u);
  ASSERT_FALSE(out->done);
  api->abortRequests();
  EXPECT_EQ(api->runningRequests(), 0u);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(transportFailures, 0);
  // Gives leftovers of the aborted body time to run before the same client sends its next request.
  scope.settle(50);
  EXPECT_FALSE(finish(api->webVersion()).empty());
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(BodyTest, DroppingTheResponseReleasesTheRequest) {
  {
    ApiResponse response = openBody();
    EXPECT_EQ(api->runningRequests(), 1u);
  }
  // The response was destroyed at the end of the inner scope without its body being read. That
  // alone has to release the request.
  EXPECT_EQ(api->runningRequests(), 0u);
}

// How a body ends once its headers came: the headers were the request's only network result, also
// when the connection breaks in the body (that is a transport failure, not a second result).
struct BodyEndCase {
  const char* name;
  // True makes the double break the connection after the last chunk, false lets the body end
  // properly.
  bool cut;
};

void PrintTo(const BodyEndCase& c, std::ostream* os) { *os << c.name; }

class BodyEndTable : public BodyTest, public ::testing::WithParamInterface<BodyEndCase> {};

TEST_P(BodyEndTable, ReportsOnlyTheHeadersResult) {
  const BodyEndCase& c = GetParam();
  streamOk({"first", "second"}, /*holdEnd=*/false, /*dropEnd=*/c.cut);
  std::string url = ApiAccess::u(*api, "/api/v1/download");
  ApiResponse response = finish(ApiAccess::headers(*api, [url] { return ApiAccess::message("GET", url); }));
  auto all = start(response.body.readAll());
  ASSERT_TRUE(waitReal([&] { return all->done; }));
  if (c.cut) {
    // The reader gets an error and not the bytes that came before the cut, so a shortened body
    // cannot pass for a whole one.
    EXPECT_TRUE(all->errorAs<async::TransportError>());
  } else {
    EXPECT_EQ(all->get(), "firstsecond");
  }
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}}));
  // The broken body is told to the transport hook alone. The list of network results keeps its
  // single success from the headers.
  EXPECT_EQ(transportFailures, c.cut ? 1 : 0);
  EXPECT_EQ(api->runningRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Endings, BodyEndTable,
                         ::testing::Values(BodyEndCase{"complete", false}, BodyEndCase{"connection_cut", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BodyTest, BodyEndReleasesTheRequest) {
  streamOk({"a", "b", "c"}, false);
  std::string url = ApiAccess::u(*api, "/api/v1/download");
  ApiResponse response = finish(ApiAccess::headers(*api, [url] { return ApiAccess::message("GET", url); }));
  EXPECT_EQ(finish(response.body.readAll()), "abc");
  // The response is still in scope here, so it was reading to the end that released the request,
  // not its destruction.
  EXPECT_EQ(api->runningRequests(), 0u);
}

// ---- The size limit of an answer -------------------------------------------------------------------

// An answer of `mebibytes` MiB of JSON whitespace (an empty answer when read whole), streamed in
// 1 MiB chunks, to a request that takes at most `limit`.
struct SizeCase {
  const char* name;
  size_t limit;
  // Also the number of times the double repeats its 1 MiB chunk.
  int mebibytes;
  // Expected.
  bool fits;
  const char* ended;  // how the double saw the answer end
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class AnswerSizeTable : public RequestTest, public ::testing::WithParamInterface<SizeCase> {
 protected:
  // How the double saw the answer to `rawPath` end: null while it goes out, "complete" or "cut".
  Json endedOf(const std::string& rawPath) {
    Json log = service.control("GET", "/_control/log");
    for (const auto& entry : log["requests"]) {
      if (entry["raw_path"] == rawPath) return entry["ended"];
    }
    return nullptr;
  }
};

TEST_P(AnswerSizeTable, ReadsUpToTheEndpointsLimitAndDropsALargerAnswer) {
  const SizeCase& c = GetParam();
  constexpr size_t kMebibyte = size_t{1} << 20;
  // The table's sizes of 1 and 8 MiB are written as plain numbers. If a constant changes, these
  // assertions fail before the rows at the limit stop testing the limit.
  ASSERT_EQ(Api::kRecordAnswer, 1 * kMebibyte);
  ASSERT_EQ(Api::kListAnswer, 8 * kMebibyte);
  service.control("POST", "/_control/rules",
                  {{"method", "GET"},
                   {"path", "/api/v1/huge"},
                   {"status", 200},
                   {"content_type", "application/json"},
                   {"stream", {{"chunks", {std::string(kMebibyte, ' ')}}, {"repeat", c.mebibytes}}}});
  // The limit is handed over per request, so the same path serves the rows for records and for
  // lists.
  auto out = start(ApiAccess::getUpTo(*api, "/api/v1/huge", c.limit));
  // Up to 64 MiB may have to pass through, hence a far longer wait than elsewhere.
  ASSERT_TRUE(waitReal([&] { return out->done; }, 60000));
  if (c.fits) {
    EXPECT_EQ(out->get(), Json::object());
  } else {
    // Refused as too large before any of it is parsed, not as a malformed answer.
    auto e = out->errorAs<ApiException>();
    ASSERT_TRUE(e) << "not an ApiException";
    // The status stays that of the answer, 200. A caller cannot tell this failure from a success
    // by status alone.
    EXPECT_EQ(e->status, 200);
    EXPECT_EQ(e->error, ApiException::answerTooLarge(200).error);
    EXPECT_FALSE(e->rejectedBeforeWrite);
  }
  EXPECT_EQ(api->runningRequests(), 0u);
  // The reader that gave up dropped the connection: the double could not write the rest.
  ASSERT_TRUE(waitReal([&] { return !endedOf("/api/v1/huge").is_null(); }));
  EXPECT_EQ(endedOf("/api/v1/huge"), c.ended);
  // Giving up on a large answer is neither a transport failure nor a network failure, and the
  // same client goes on.
  EXPECT_EQ(finish(api->webVersion()), finish(homeApi()->webVersion()));
  EXPECT_EQ(transportFailures, 0);
  // One success for the large answer and one for this client's version request. The other client
  // in the comparison has its own session and adds nothing here.
  EXPECT_EQ(results, (std::vector<NetResult>{{true, false}, {true, false}}));
  EXPECT_EQ(api->runningRequests(), 0u);
}

// The limit is inclusive: exactly 1 MiB passes a limit of 1 MiB. The rows over the limit send 64
// MiB, far more than socket buffers would usually take in, so the double is still writing when the
// reader gives up and sees the cut.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AnswerSizeTable,
    ::testing::Values(SizeCase{"record_at_its_limit", Api::kRecordAnswer, 1, true, "complete"},
                      SizeCase{"record_far_over_its_limit", Api::kRecordAnswer, 64, false, "cut"},
                      SizeCase{"list_at_its_limit", Api::kListAnswer, 8, true, "complete"},
                      SizeCase{"list_far_over_its_limit", Api::kListAnswer, 64, false, "cut"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The network-result hook -----------------------------------------------------------------------

TEST_F(RequestTest, CurrentAbortTriggerIsSetOnlyDuringTheHook) {
  async::AbortTrigger trigger;
  bool sawTrigger = false;
  api->session().onNetworkResult = [&](bool, bool) {
    // The pointer is checked before it is followed. The comparison shows that the hook can find
    // the very trigger the caller passed in.
    sawTrigger = api->session().currentAbortTrigger && *api->session().currentAbortTrigger == trigger;
  };
  finish(api->webVersion(trigger));
  EXPECT_TRUE(sawTrigger);
  // The pointer is cleared once the hook has returned, so it must not be kept or read outside the
  // hook.
  EXPECT_FALSE(api->session().currentAbortTrigger);
}

TEST_F(RequestTest, EveryStatusIsReportedButOnlySuccessCounts) {
  service.failNext("GET", "/api/v1/missing", 404, {}, Json{{"error", "Không có."}});
  auto out = start(ApiAccess::get(*api, "/api/v1/missing"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // The 404 is reported although the server was reached, with success false. An error status does
  // not count as a working service.
  EXPECT_EQ(results, (std::vector<NetResult>{{false, false}}));
}

}  // namespace
}  // namespace plimo::testing
