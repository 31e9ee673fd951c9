// Search entry points: the sources a search asks (none without the home socket, the home server
// first, then the watched origins in the order first watched), a find-in-chat page from the double,
// hits deleted here hidden, and the count of the home socket's returns.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <optional>
#include <string>
#include <vector>

#include "app/records/search_page.h"
#include "app/records/search_source.h"
#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/search/search_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

// The tests here question the search state directly, without starting a run. Those about sources
// sign in, bring the home socket up or keep it down, and compare the origins as an ordered list.
// Those about a single chat run one page request on the history fixture's chat and read either the
// page or the failure from its outcome.
std::vector<std::string> originsOf(const std::vector<SearchSource>& sources) {
  std::vector<std::string> origins;
  for (const SearchSource& source : sources) origins.push_back(source.origin);
  return origins;
}

class SearchSourcesTest : public StateTest {
 protected:
  void enter() {
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  }
};

TEST_F(SearchSourcesTest, WithoutTheHomeSocketAfterSignInNothingIsSearched) {
  // The rule has to be in place before the sign-in, or the socket could connect first.
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  signIn();
  ASSERT_FALSE(state->health().homeSocketUp());
  EXPECT_TRUE(state->search().searchSources().empty());
  // Naming a chat makes no exception: the list is empty for it too.
  EXPECT_TRUE(state->search().searchSources(42).empty());
}

TEST_F(SearchSourcesTest, TheHomeServerLeadsThenTheWatchedOriginsInTheOrderFirstWatched) {
  enter();
  // Sorted, these two would come the other way round.
  const std::string later = "http://127.0.0.1:2";
  const std::string earlier = "http://127.0.0.1:1";
  state->origins().watch(later);
  state->origins().watch(earlier);
  // Watching an origin again neither adds a second entry nor moves it: the calls for ports 2, 1, 2
  // give the order 2, 1.
  state->origins().watch(later);
  std::vector<SearchSource> sources = state->search().searchSources();
  EXPECT_EQ(originsOf(sources), (std::vector<std::string>{state->api().origin.toString(), later, earlier}));
  ASSERT_EQ(sources.size(), 3u);
  // The home source uses the state's own api object, while each watched origin has a separate one.
  EXPECT_EQ(sources[0].api, &state->api());
  EXPECT_NE(sources[1].api, nullptr);
  EXPECT_NE(sources[1].api, sources[2].api);
  EXPECT_FALSE(sources[1].chat);

  // A search in one chat yields a single source with only the chat set, even while two further
  // origins are watched.
  EXPECT_EQ(state->search().searchSources(42), (std::vector<SearchSource>{SearchSource{.chat = 42}}));

  // Signing out drops the watched origins, so the next sign-in starts with the home server alone.
  runStep(state->signOut(), Millis(10000));
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  EXPECT_EQ(originsOf(state->search().searchSources()), (std::vector<std::string>{state->api().origin.toString()}));
}

TEST_F(SearchSourcesTest, EachReturnOfTheHomeSocketIsCountedAndSignOutForgetsSwitchedOffHosts) {
  enter();
  // The connection made at sign-in already counts, so the later checks are relative to this value.
  const int64_t first = state->search().reconnects();
  EXPECT_GE(first, 1);
  std::vector<int64_t> told;
  sigc::connection listening = state->search().reconnectsChanged().connect([&](int64_t value) { told.push_back(value); });
  state->search().searchOffHosts().insert("127.0.0.1");
  ASSERT_EQ(service.dropSockets(anna.id), 1);
  // Wait for the socket to be seen down first; otherwise the next wait could pass on the old
  // connection.
  ASSERT_TRUE(clock.runUntil([&] { return !state->health().homeSocketUp(); }));
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }, Millis(60000)));
  EXPECT_EQ(state->search().reconnects(), first + 1);
  EXPECT_EQ(told, (std::vector<int64_t>{first + 1}));
  // A reconnection keeps the switched-off hosts; the sign-out below empties them.
  EXPECT_EQ(state->search().searchOffHosts().size(), 1u);
  runStep(state->signOut(), Millis(10000));
  EXPECT_TRUE(state->search().searchOffHosts().empty());
  listening.disconnect();
}

class SearchInChatTest : public HistoryTest {};

TEST_F(SearchInChatTest, APageComesFromTheChatsHomeAndHitsDeletedHereAreHidden) {
  std::vector<int64_t> ids = post(3);
  auto out = run(state->search().searchInChat(bot, "m1", std::nullopt, true, std::nullopt));
  SearchPage page = out->get();
  // Of the three posts, only the second matches "m1", so both the page and its total hold one.
  ASSERT_EQ(page.results.size(), 1u);
  EXPECT_EQ(page.results.front().message.id, ids[1]);
  EXPECT_EQ(page.total, 1);

  EXPECT_FALSE(state->search()._searchGone(bot, ids[1]));
  // A message counts as gone once it starts vanishing. The mark belongs to the chat and message id
  // together: another message of this chat, or the same id in another chat, is unaffected.
  state->historyState().startVanishing(bot, ids[1]);
  EXPECT_TRUE(state->search()._searchGone(bot, ids[1]));
  EXPECT_FALSE(state->search()._searchGone(bot, ids[0]));
  EXPECT_FALSE(state->search()._searchGone(bot + 1, ids[1]));
}

TEST_F(SearchInChatTest, AFailedPageReachesTheCaller) {
  service.failNext("GET", "/api/v1/chats/search", 500, {}, Json{{"error", "Lỗi tìm kiếm."}});
  auto out = run(state->search().searchInChat(bot, "m", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(out->errorAs<ApiException>());
  EXPECT_EQ(out->errorAs<ApiException>()->status, 500);
}

}  // namespace
}  // namespace plimo::testing
