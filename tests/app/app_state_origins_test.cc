// Further server origins of the application state: which origins it accepts, the server list it
// keeps, and the live socket of a watched origin with its opening grace; against the service double
// on the virtual clock.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "tests/app/app_state_fixture.h"

namespace plimo::testing {
namespace {

using AppStateOriginsTest = StateTest;

// Tickets travel to a further origin: plain http is only good on this machine.
TEST(AppStateOrigins, OnlyHttpsOrLoopbackHttpIsAccepted) {
  struct Case {
    std::string text;
    std::optional<std::string> accepted;
  };
  const std::vector<Case> cases{
      {"https://node.example", "https://node.example"},
      {"https://node.example:443/path", "https://node.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://node.example", std::nullopt},
      {"http://10.0.0.5:8080", std::nullopt},
      {"http://127.0.0.1.node.example", std::nullopt},
      {"http://127.0.0.300:80", std::nullopt},
      {"ftp://node.example", std::nullopt},
      {"node.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AppState::acceptedOrigin(c.text), c.accepted) << c.text;
}

TEST_F(AppStateOriginsTest, TheServerListKeepsOnlyAcceptedOrigins) {
  runStep(state->boot());
  service.addRule(Rule{.method = "GET",
                       .path = "/api/v1/servers",
                       .times = 0,
                       .body = Json{{"servers",
                                     {{{"url", "https://node.example"}},
                                      {{"url", "http://node.example"}},
                                      {{"url", "http://127.0.0.1:9"}}}}}});
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !state->servers().empty(); }, Millis(5000)));
  EXPECT_EQ(state->servers(), (std::vector<std::string>{"https://node.example", "http://127.0.0.1:9"}));
}

TEST_F(AppStateOriginsTest, ARefusedOriginIsNeverWatched) {
  runStep(state->boot());
  signIn();
  state->watch("http://node.example");
  EXPECT_TRUE(state->watching().empty());
  EXPECT_EQ(state->syncFor("").mark(), std::nullopt);
}

TEST_F(AppStateOriginsTest, WithoutAnAccountAWatchOpensNothing) {
  runStep(state->boot());
  state->watch("https://node.example");
  EXPECT_EQ(state->watching().size(), 1u);
  EXPECT_FALSE(state->reconnecting());
  clock.advance(Millis(5000));
  EXPECT_FALSE(state->reconnecting());
}

// A further origin counts as down from its start, but shows only once its 3 s grace is over.
TEST_F(AppStateOriginsTest, AFurtherOriginThatCannotConnectShowsTheIndicatorAfterItsGrace) {
  runStep(state->boot());
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->homeSocketUp(); }));
  state->watch("http://127.0.0.1:1");
  clock.runUntil([] { return false; }, Millis(0), Millis(200));
  clock.advance(Millis(2900));
  EXPECT_FALSE(state->reconnecting());
  clock.advance(Millis(100));
  EXPECT_TRUE(state->reconnecting());
  // A sign-out forgets the origin and its trouble.
  runStep(state->signOut(), Millis(10000));
  EXPECT_TRUE(state->watching().empty());
}

}  // namespace
}  // namespace plimo::testing
