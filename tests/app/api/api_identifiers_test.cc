// Identifiers that requests carry and the URLs of an origin.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "app/api/api.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

// Parses the origin text and gives the caller a client with no token, no own id and no hooks, so
// each test sets only the session fields it is about.
std::unique_ptr<Api> apiAt(const std::string& origin) {
  // These clients never send: the clock only has to outlive them.
  static async::VirtualClock clock;
  Api::Options options;
  options.origin = kit::parseOrigin(origin);
  return std::make_unique<Api>(clock, std::move(options));
}

// Ids below -1000000000000 are group chats, and the path carries -1000000000000 - id:
// -1000000000005 gives 5. The boundary value itself stays under chats with its sign. The lowest
// int64 gives 9223372036854775808 - 1000000000000 = 9223371036854775808, which shows the
// subtraction does not overflow.
TEST(ChatPath, FollowsTheKindOfChat) {
  auto api = apiAt("https://a.example");
  api->session().people.insert(42);
  // 7 is put in the people set and also made the own id, so its row shows that the own id wins
  // over membership in the set.
  api->session().people.insert(7);
  api->session().ownId = 7;
  struct Case {
    int64_t id;
    const char* path;
  } cases[] = {
      {42, "/api/v1/people/42"},
      {7, "/api/v1/chats/7"},  // a person id that is the own account is not a person chat
      {5, "/api/v1/chats/5"},
      {-1000000000005, "/api/v1/groups/5"},
      {-1000000000000, "/api/v1/chats/-1000000000000"},
      {-1000000000001, "/api/v1/groups/1"},
      {std::numeric_limits<int64_t>::min(), "/api/v1/groups/9223371036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(api->chatPath(c.id), c.path) << c.id;
}

TEST(ChatPath, PeopleSetIsSharedWithDerivedClients) {
  auto home = apiAt("https://a.example");
  auto other = home->at("https://b.example:8443");
  // The insert comes after at() made the other client. A set copied at that moment would miss 99.
  home->session().people.insert(99);
  EXPECT_TRUE(other->isPerson(99));
  EXPECT_EQ(other->chatPath(99), "/api/v1/people/99");
}

TEST(ClientIds, NewClientIdIsTheDeviceIdAndSixteenFreshDigits) {
  std::string a = Api::newClientId();
  std::string b = Api::newClientId();
  // 16 device digits, one underscore and 16 fresh digits make 33. The size is asserted first
  // because a[16] and substr(17) below depend on it.
  ASSERT_EQ(a.size(), 33u);
  EXPECT_EQ(a[16], '_');
  EXPECT_EQ(a.substr(0, 16), Api::deviceId());
  EXPECT_EQ(b.substr(0, 16), Api::deviceId());
  EXPECT_NE(a, b);
  // Index 16 is left out because the underscore is not a hex digit.
  for (char c : a.substr(0, 16) + a.substr(17)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  }
}

TEST(Caps, ListTheThreeCapabilitiesInOrder) {
  EXPECT_EQ(Api::capsFor(), "people,callsmic,groupcall");
  EXPECT_EQ(Api::caps(), Api::capsFor());
  EXPECT_EQ(Api::pushCapsFor(Api::caps(), "linux"),
            (std::vector<std::string>{"people", "callsmic", "groupcall"}));
  // Android loses groupcall from the same capability text that gives linux all three. The
  // remaining names keep their order.
  EXPECT_EQ(Api::pushCapsFor(Api::caps(), "android"), (std::vector<std::string>{"people", "callsmic"}));
}

TEST(Urls, UseSchemeHostAndOnlyAnExplicitPort) {
  // The path and query of the origin text must not leak into the URLs built from it.
  auto plain = apiAt("https://a.example/some/path?q=1");
  EXPECT_EQ(ApiAccess::u(*plain, "/api/v1/me"), "https://a.example/api/v1/me");
  EXPECT_EQ(ApiAccess::u(*plain, "/api/v1/me", {}), "https://a.example/api/v1/me");
  auto port = apiAt("http://127.0.0.1:8080");
  // Values are percent-encoded: a comma becomes %2C, a space %20 rather than a plus, and a slash
  // %2F.
  EXPECT_EQ(ApiAccess::u(*port, "/api/v1/x", {{"caps", "a,b"}, {"q", "x y/z"}}),
            "http://127.0.0.1:8080/api/v1/x?caps=a%2Cb&q=x%20y%2Fz");
  // The last argument replaces the scheme while host and port stay those of the origin.
  EXPECT_EQ(ApiAccess::u(*port, "/api/v1/ws", {}, "ws"), "ws://127.0.0.1:8080/api/v1/ws");
  // An IPv6 host needs its brackets back in the URL, or its colons would run into the port.
  auto v6 = apiAt("http://[::1]:9000");
  EXPECT_EQ(ApiAccess::u(*v6, "/api/v1/me"), "http://[::1]:9000/api/v1/me");
}

// https leads to wss and http to ws, so the socket is encrypted exactly when the origin is.
TEST(Urls, SocketUrlFollowsTheOriginScheme) {
  EXPECT_EQ(apiAt("https://a.example")->socketUrl(),
            "wss://a.example/api/v1/ws?caps=people%2Ccallsmic%2Cgroupcall");
  EXPECT_EQ(apiAt("http://127.0.0.1:81")->socketUrl(),
            "ws://127.0.0.1:81/api/v1/ws?caps=people%2Ccallsmic%2Cgroupcall");
}

TEST(Urls, AClientWithoutAnOriginIsRefused) {
  async::VirtualClock clock;
  // Default options hold no origin. The constructor throws, so a client that could not build a URL
  // does not come into being.
  EXPECT_THROW(Api(clock, Api::Options{}), std::invalid_argument);
}

TEST(OtherOrigins, DerivedClientSharesTheSessionButNeverSendsTheToken) {
  auto home = apiAt("https://a.example");
  home->session().token = "secret";
  auto other = home->at("https://b.example");
  EXPECT_EQ(other->origin.host, "b.example");
  EXPECT_TRUE(other->tickets);
  // The session with its token is shared, yet the derived client offers no headers for its socket.
  EXPECT_TRUE(other->socketHeaders().empty());
  EXPECT_THROW(home->at("not a url"), std::invalid_argument);

  // Changes made on the home client after the derived one was made reach it.
  home->session().people.insert(12);
  EXPECT_TRUE(other->isPerson(12));
  // 12 stays in the people set, but as the own id it no longer counts as a person, and its path
  // moves to chats.
  home->session().ownId = 12;
  EXPECT_FALSE(other->isPerson(12));
  EXPECT_EQ(other->chatPath(12), "/api/v1/chats/12");
  home->session().groupFiles = true;
  EXPECT_TRUE(other->session().groupFiles);
  int network = 0, transport = 0, peer = 0;
  home->session().onNetworkResult = [&](bool, bool) { ++network; };
  home->session().onTransportFailure = [&] { ++transport; };
  home->session().onPeerNeedsUpdate = [&](int64_t, bool) { ++peer; };
  // Calling an empty std::function would throw, so the three hooks are checked before they are
  // called.
  ASSERT_TRUE(other->session().onNetworkResult && other->session().onTransportFailure &&
              other->session().onPeerNeedsUpdate);
  other->session().onNetworkResult(true, false);
  other->session().onTransportFailure();
  other->session().onPeerNeedsUpdate(1, true);
  EXPECT_EQ(network + transport + peer, 3);
}

// Only a JSON object whose error member is a string counts as the service's own answer. A number,
// HTML, empty text, an array around the object, or a string with the invalid UTF-8 byte 0xff does
// not.
TEST(ServiceAnswers, TellAnAnswerOfTheServiceFromAMissingRoute) {
  EXPECT_TRUE(ApiAccess::isApiError("{\"error\":\"Không có.\"}"));
  EXPECT_FALSE(ApiAccess::isApiError("{\"error\":404}"));
  EXPECT_FALSE(ApiAccess::isApiError("<html>Not Found</html>"));
  EXPECT_FALSE(ApiAccess::isApiError(""));
  EXPECT_FALSE(ApiAccess::isApiError("[{\"error\":\"x\"}]"));
  EXPECT_FALSE(ApiAccess::isApiError("{\"error\":\"bad \xff\"}"));
}

TEST(OtherOrigins, HomeSocketSendsTheTokenOnlyWhenThereIsOne) {
  auto home = apiAt("https://a.example");
  // An empty token gives no header at all, not a Bearer header with nothing behind it.
  EXPECT_TRUE(home->socketHeaders().empty());
  home->session().token = "tok";
  EXPECT_EQ(home->socketHeaders(), (HeaderList{{"Authorization", "Bearer tok"}}));
}

}  // namespace
}  // namespace plimo::testing
