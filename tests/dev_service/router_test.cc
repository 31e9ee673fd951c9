// The service double's router on its own: which route a path reaches, whatever order the
// families add their routes in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/dev_service/router.h"

namespace plimo::dev {
namespace {

// Builds by hand the parts of a request these tests need: method, raw path and decoded segments.
// Dispatch can then be tried without a server. A path that fails to decode marks the test as
// failed but still returns the request.
Request requestFor(const std::string& method, const std::string& path) {
  Request request;
  request.method = method;
  request.rawPath = path;
  EXPECT_TRUE(decodeSegments(path, request.segments)) << path;
  return request;
}

// Each route answers with its own pattern, so the test sees which one was reached.
void addNamed(Router& router, const std::string& method, const std::string& pattern) {
  // The pattern is captured by copy because the handler outlives this call, and callers pass
  // literals that become temporary strings.
  router.add(method, pattern, [pattern](Request&) { return Reply::text(200, pattern); });
}

TEST(RouterTest, RoutesByMethodAndDecodedSegments) {
  Router router;
  router.add("GET", "/api/v1/devices/{token}", [](Request& r) { return Reply::ok(Json{{"token", r.params["token"]}}); });
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void.
  router.add("DELETE", "/api/v1/devices/{token}", [](Request&) -> Reply { throw HttpError(409, "busy", "busy"); });
  router.add("POST", "/api/v1/boom", [](Request&) -> Reply { throw std::runtime_error("bug"); });

  auto run = [&](const char* method, const char* path) {
    Request request = requestFor(method, path);
    return router.dispatch(request);
  };
  Reply encoded = run("GET", "/api/v1/devices/a%2Fb%3Ac");
  EXPECT_EQ(encoded.status, 200u);
  // The path is split before it is decoded, so a%2Fb%3Ac is one segment. The plain a/b below makes
  // two, which no pattern fits, hence 404.
  EXPECT_EQ(Json::parse(encoded.body)["token"], "a/b:c") << "an encoded slash stays inside its segment";
  EXPECT_EQ(run("GET", "/api/v1/devices/a/b").status, 404u);
  // The path fits a route but no route takes PUT, which gives 405, not 404.
  EXPECT_EQ(run("PUT", "/api/v1/devices/x").status, 405u);
  Reply refused = run("DELETE", "/api/v1/devices/x");
  EXPECT_EQ(refused.status, 409u);
  // An HttpError becomes a reply with its status and a JSON body of message and code; another
  // exception, like the runtime_error below, becomes a 500.
  EXPECT_EQ(Json::parse(refused.body), (Json{{"error", "busy"}, {"code", "busy"}}));
  EXPECT_EQ(run("POST", "/api/v1/boom").status, 500u) << "a handler fault is an answer, not a crash";

  std::vector<std::string> segments;
  EXPECT_FALSE(decodeSegments("/a/%00/b", segments)) << "an embedded NUL is refused";
}

// A path that both patterns match, with the one that has to win.
struct Pair {
  const char* path;
  const char* winner;
  const char* other;
};

// Patterns are compared from the left. For /a/b/c/d the second segment decides: literal b beats
// {x}, although the losing pattern has three literals and the winner two.
TEST(RouterTest, LiteralSegmentWinsAtTheFirstSegmentWhereThePatternsDiffer) {
  const Pair cases[] = {
      {"/api/v1/people/by-name/shared", "/api/v1/people/by-name/{name}", "/api/v1/people/{person}/shared"},
      {"/api/v1/people/by-name/pins", "/api/v1/people/by-name/{name}", "/api/v1/people/{person}/pins"},
      {"/api/v1/chats/search", "/api/v1/chats/search", "/api/v1/chats/{chat}"},
      {"/api/v1/folders/order", "/api/v1/folders/order", "/api/v1/folders/{folder}"},
      // The first difference decides, not how many literals each has.
      {"/a/b/c/d", "/a/b/{x}/{y}", "/a/{x}/c/d"},
      {"/a/b/c", "/{x}/b/c", "/{x}/{y}/c"},
      {"/a/b/c", "/a/{x}/c", "/a/{x}/{y}"},
  };
  for (const Pair& pair : cases) {
    // Each pair is added in both orders, so a win cannot come from the order of adding.
    for (bool winnerFirst : {true, false}) {
      Router router;
      addNamed(router, "GET", winnerFirst ? pair.winner : pair.other);
      addNamed(router, "GET", winnerFirst ? pair.other : pair.winner);
      Request request = requestFor("GET", pair.path);
      Reply reply = router.dispatch(request);
      EXPECT_EQ(reply.status, 200u);
      EXPECT_EQ(reply.body, pair.winner) << pair.path << (winnerFirst ? ", winner added first" : ", winner added last");
    }
  }
}

TEST(RouterTest, ParametersComeFromTheRouteThatWon) {
  for (bool peopleFirst : {true, false}) {
    Router router;
    std::vector<std::pair<std::string, std::string>> seen;
    auto record = [&seen](Request& r) {
      // Records every parameter the handler gets, so a leftover from the losing route, such as
      // person = "by-name", would show up as an extra entry.
      for (const auto& param : r.params) seen.push_back(param);
      return Reply::text(200, "");
    };
    if (peopleFirst) router.add("GET", "/people/by-name/{name}", record);
    router.add("GET", "/people/{person}/shared", record);
    if (!peopleFirst) router.add("GET", "/people/by-name/{name}", record);
    Request request = requestFor("GET", "/people/by-name/shared");
    router.dispatch(request);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"name", "shared"}}));
  }
}

TEST(RouterTest, AMoreSpecificRouteForAnotherMethodLeavesTheRequestToTheOneThatTakesIt) {
  Router router;
  addNamed(router, "DELETE", "/folders/{folder}");
  addNamed(router, "PUT", "/folders/order");
  Request request = requestFor("DELETE", "/folders/order");
  // The literal route fits better but takes only PUT, so the DELETE goes to the parameter route.
  EXPECT_EQ(router.dispatch(request).body, "/folders/{folder}");
  Request unknownMethod = requestFor("POST", "/folders/order");
  // Both patterns fit the path and neither takes POST, so the answer is 405; the longer path below
  // fits neither and gets 404.
  EXPECT_EQ(router.dispatch(unknownMethod).status, 405u);
  Request unknownPath = requestFor("DELETE", "/folders/order/more");
  EXPECT_EQ(router.dispatch(unknownPath).status, 404u);
}

TEST(RouterTest, BetweenTheSamePatternTheFirstAddedWins) {
  Router router;
  // Parameter names do not count in the ranking: {a} and {b} are the same pattern, so only here
  // does the order of adding decide.
  router.add("GET", "/x/{a}", [](Request&) { return Reply::text(200, "first"); });
  router.add("GET", "/x/{b}", [](Request&) { return Reply::text(200, "second"); });
  Request request = requestFor("GET", "/x/1");
  EXPECT_EQ(router.dispatch(request).body, "first");
}

}  // namespace
}  // namespace plimo::dev
