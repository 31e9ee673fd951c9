// Connection health of the application state: the home socket's opening grace, the reconnecting
// indicator and its causes, the HTTP health probe and the life cycle; against the service double on
// the virtual clock.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateHealthTest : public StateTest {
 protected:
  void enter() {
    runStep(state->boot());
    signIn();
    // The entry's own requests answer first: their successes would clear what a test reports.
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp() && !state->origins().servers().empty(); }));
    clock.runUntil([] { return false; }, Millis(0), Millis(100));
    ASSERT_FALSE(state->health().reconnecting());
  }
  size_t probes() { return service.requestsTo("GET", "/api/v1/version").size(); }
  // What a request of the home client reports.
  void degradedAnswer() { state->api().session().onNetworkResult(false, true); }
  void transportFailure() { state->api().session().onTransportFailure(); }
};

TEST_F(AppStateHealthTest, EnteringOpensTheHomeSocketWithoutShowingTheIndicator) {
  enter();
  EXPECT_EQ(service.handshakeLog().size(), 1u);
}

// A socket that is being opened does not count as down for 3 s.
TEST_F(AppStateHealthTest, AHomeSocketThatCannotOpenShowsTheIndicatorAfterItsGrace) {
  runStep(state->boot());
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  signIn();
  clock.runUntil([&] { return !service.handshakeLog().empty(); });
  clock.advance(Millis(2900));
  EXPECT_FALSE(state->health().reconnecting());
  clock.advance(Millis(100));
  EXPECT_TRUE(state->health().reconnecting());
}

// One gateway failure is noise; a second within 30 s lights the indicator; only an answer puts it
// out.
TEST_F(AppStateHealthTest, TwoDegradedAnswersWithinThirtySecondsShowTheIndicator) {
  struct Case {
    int64_t gapMs;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{{0, true}, {30000, true}, {30001, false}, {45000, false}}) {
    SCOPED_TRACE(c.gapMs);
    restart();
    runStep(state->boot());
    degradedAnswer();
    EXPECT_FALSE(state->health().reconnecting());
    clock.advance(Millis(c.gapMs));
    degradedAnswer();
    EXPECT_EQ(state->health().reconnecting(), c.shown);
    state->api().session().onNetworkResult(true, false);
    EXPECT_FALSE(state->health().reconnecting());
  }
}

TEST_F(AppStateHealthTest, TwoBadGatewayAnswersOfTheServerShowTheIndicator) {
  enter();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 2, .status = 502});
  runStep(state->refreshMe());
  EXPECT_FALSE(state->health().reconnecting());
  runStep(state->refreshMe());
  EXPECT_TRUE(state->health().reconnecting());
  runStep(state->refreshMe());
  EXPECT_FALSE(state->health().reconnecting());
}

// One transport failure with the socket up is only noted, and the probe checks at once; a probe
// failure then shows the indicator, and the probe asks again after 2, 5, 10, then every 30 s until
// an answer puts the indicator out.
TEST_F(AppStateHealthTest, TheHealthProbeBacksOffUntilTheServerAnswers) {
  enter();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/version", .times = 0, .status = 503});
  transportFailure();
  EXPECT_FALSE(state->health().reconnecting());
  ASSERT_TRUE(clock.runUntil([&] { return probes() == 1 && state->health().reconnecting(); })) << probes() << state->health().reconnecting();
  for (int64_t delay : {2000, 5000, 10000, 30000, 30000}) {
    SCOPED_TRACE(delay);
    const int64_t start = clock.monotonicMs();
    const size_t before = probes();
    ASSERT_TRUE(clock.runUntil([&] { return probes() == before + 1; }, Millis(delay + 1000)));
    EXPECT_EQ(clock.monotonicMs() - start, delay);
    EXPECT_TRUE(state->health().reconnecting());
  }
  service.clearRules();
  ASSERT_TRUE(clock.runUntil([&] { return !state->health().reconnecting(); }, Millis(31000)));
}

TEST_F(AppStateHealthTest, TheProbeRunsOnlyInTheForegroundAndStartsOverThere) {
  enter();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/version", .times = 0, .status = 503});
  transportFailure();
  transportFailure();
  ASSERT_TRUE(state->health().reconnecting());
  ASSERT_TRUE(clock.runUntil([&] { return probes() == 1; }));
  state->windowLifeChanged(WindowLife::hidden);
  EXPECT_FALSE(state->health().foreground());
  clock.runUntil([] { return false; }, Millis(20000), Millis(500));
  EXPECT_EQ(probes(), 1u);
  // The account refresh of the return to the front must not answer for the server.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/me", .times = 0, .status = 503});
  state->windowLifeChanged(WindowLife::focused);
  ASSERT_TRUE(clock.runUntil([&] { return probes() == 2; }));
  const int64_t start = clock.monotonicMs();
  ASSERT_TRUE(clock.runUntil([&] { return probes() == 3; }, Millis(3000)));
  EXPECT_EQ(clock.monotonicMs() - start, 2000) << "the back-off starts again";
}

// A return of the network runs the home keeper's retry jobs at once, but not twice within 2 s.
TEST_F(AppStateHealthTest, TheNetworkReturnRetriesOnceInTwoSeconds) {
  enter();
  int runs = 0;
  state->origins().syncFor("").failed("count", [&runs]() -> async::Task<void> {
    ++runs;
    co_return;
  });
  state->networkChanged(false);
  EXPECT_TRUE(state->health().reconnecting());
  const std::vector<std::pair<int64_t, int>> reports{{0, 1}, {1000, 1}, {1500, 2}};
  for (const auto& [wait, expected] : reports) {
    clock.advance(Millis(wait));
    state->networkChanged(true);
    clock.drain();
    EXPECT_EQ(runs, expected) << wait;
  }
  state->origins().syncFor("").succeeded("count");
}

TEST_F(AppStateHealthTest, TheWindowMapsOntoTheLifeCycle) {
  struct Step {
    WindowLife life;
    bool foreground;
  };
  using W = WindowLife;
  const std::vector<Step> steps{{W::unfocused, true}, {W::hidden, false}, {W::unfocused, false},
                                {W::focused, true},   {W::quitting, false}, {W::focused, true}};
  for (const Step& step : steps) {
    state->windowLifeChanged(step.life);
    EXPECT_EQ(state->health().foreground(), step.foreground) << static_cast<int>(step.life);
  }
}

}  // namespace
}  // namespace plimo::testing
