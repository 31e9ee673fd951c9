// The search run the state makes: the home server and a watched further origin searched as two
// lanes, and a find-in-chat run asking the chat's home for a count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/search/search_run.h"
#include "app/state/search/search_state.h"
#include "tests/app/state/app_state_two_origin_fixture.h"

namespace plimo::testing {
namespace {

// Each test signs in through the two-origin fixture, waits for the home socket, queues fixed
// answers for the search path and only then starts a run. The run reports through a listener that
// collects its views, and the checks read the newest view once it has stopped loading. The logged
// requests then show what the home server was asked.
constexpr const char* kSearch = "/api/v1/chats/search";

Json hit(int64_t chat, int64_t id, int64_t date) {
  return Json{{"chat", chat},
              {"kind", "group"},
              {"message", Json{{"id", id}, {"bot_id", chat}, {"text", "hẹn"}, {"date", date}}},
              {"match", Json{{"field", "text"}, {"snippet", "hẹn"}, {"hl", Json::array()}}}};
}

class StateSearchRunTest : public TwoOriginStateTest {
 protected:
  // The listener appends to this fixture's views, so the run must end before the fixture does.
  void listen(SearchRun& run) {
    run.run("hẹn", SearchRun::Listener{.onView = [this](const MergedView& v) { views.push_back(v); }});
  }
  // Views can arrive while a lane is still loading, so an early one may lack hits; an empty list
  // means nothing was reported yet.
  bool settled() {
    return clock.runUntil([&] { return !views.empty() && !views.back().loading; });
  }
  std::vector<MergedView> views;
};

TEST_F(StateSearchRunTest, TheHomeServerAndAWatchedOriginAreSearchedAndMerged) {
  signedInWithNode();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  state->origins().watch(node.origin());
  // The home dates are 100 and 40 and the other origin's is 70, so newest first the ids are 5, 9,
  // 4. The middle place proves interleaving: lanes merely joined end to end would put 9 elsewhere.
  service.failNext("GET", kSearch, 200, {}, Json{{"results", Json::array({hit(1, 5, 100), hit(1, 4, 40)})}});
  node.failNext("GET", kSearch, 200, {}, Json{{"results", Json::array({hit(2, 9, 70)})}});
  std::unique_ptr<SearchRun> run = state->search().searchRun();
  listen(*run);
  ASSERT_TRUE(settled());
  ASSERT_EQ(views.back().hits.size(), 3u);
  EXPECT_EQ(views.back().hits[1].message.id, 9);
  EXPECT_EQ(views.back().hits[1].server, node.origin());
  EXPECT_FALSE(views.back().count);
  // A server-wide search never asks for a count.
  for (const auto& request : service.requestsTo("GET", kSearch)) {
    EXPECT_EQ(request.query.find("count"), std::string::npos);
  }
  run.reset();
}

TEST_F(StateSearchRunTest, AChatRunAsksItsHomeForTheCount) {
  signedInWithNode();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  service.failNext("GET", kSearch, 200, {}, Json{{"results", Json::array({hit(1, 5, 100)})}, {"total", 1}});
  std::unique_ptr<SearchRun> run = state->search().searchRun(1);
  listen(*run);
  ASSERT_TRUE(settled());
  // The view's count comes from the answer's total.
  EXPECT_EQ(views.back().count, 1);
  auto asked = service.requestsTo("GET", kSearch);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].query.find("count=1"), std::string::npos) << asked[0].query;
  EXPECT_NE(asked[0].query.find("chat=1"), std::string::npos) << asked[0].query;
}

}  // namespace
}  // namespace plimo::testing
