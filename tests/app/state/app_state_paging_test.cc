// Paging a window: older pages from the store or the server, pages owed while offline, newer pages
// with their retry gap, trimming and the newest known message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

// Each test first fills a window through the fixture, then pages or trims it through
// historyState() and checks the ids left, the requests sent and the flags that steer the next
// page.
class AppStatePagingTest : public HistoryTest {
 protected:
  // Built from bot on each call, so a test that switches to another chat gets that chat's path
  // from then on.
  std::string messagesPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/messages"; }
  // Every history request loses its connection until clearRules().
  void cutConnections() { service.addRule(Rule{.method = "GET", .path = messagesPath(), .times = 0, .drop = true}); }
  // Reads the step's result at once; tests that expect a lost or failed page call loadOlder
  // themselves and inspect the outcome.
  void older() { runStep(state->historyState().loadOlder(bot))->get(); }
};

// Of 149 messages, opening shows 50 and the first older page makes 100. The second brings only 49,
// and that short page marks the beginning of the chat.
TEST_F(AppStatePagingTest, OlderPagesComeFromTheServerUntilAShortPageAndTrimmingReopensThem) {
  std::vector<int64_t> ids = post(50 + 50 + 49);
  open();
  EXPECT_FALSE(state->historyState().hasNoOlder(bot));
  older();
  EXPECT_FALSE(state->historyState().hasNoOlder(bot));
  older();
  EXPECT_TRUE(state->historyState().hasNoOlder(bot));
  EXPECT_EQ(windowIds(), ids);

  // Nothing more to page: no request.
  service.clearLog();
  older();
  EXPECT_EQ(historyRequests(), 0u);

  state->historyState().trimHistory(bot, 150);
  EXPECT_EQ(windowIds().size(), ids.size());
  EXPECT_TRUE(state->historyState().hasNoOlder(bot));
  // 149 messages fit a limit of 150, so the trim before this changed nothing. A limit of 120 drops
  // the 29 oldest, and the window must then admit that older messages exist, or they could not be
  // paged in again.
  state->historyState().trimHistory(bot, 120);
  EXPECT_EQ(windowIds(), std::vector<int64_t>(ids.end() - 120, ids.end()));
  EXPECT_FALSE(state->historyState().hasNoOlder(bot));
}

TEST_F(AppStatePagingTest, TrimmingKeepsTheNewestMessagesOnlyWhenTheWindowIsLonger) {
  struct Case {
    int64_t size;
    size_t keep;
    size_t kept;
    bool noOlder;
  };
  // One over the limit, exactly at it, and far over it: only a trim that really drops messages
  // clears the no-older mark.
  for (Case c : {Case{151, 150, 150, false}, Case{150, 150, 150, true}, Case{301, 120, 120, false}}) {
    SCOPED_TRACE(c.size);
    std::vector<ChatMessage> window;
    for (int64_t id = 1; id <= c.size; ++id) window.push_back(message(id));
    chats_setup::settle(*state, bot, window, true);
    state->historyState().trimHistory(bot, c.keep);
    EXPECT_EQ(windowIds().size(), c.kept);
    // Ids run from 1 to size, so the last id equals size only if the trim cut from the old end.
    EXPECT_EQ(windowIds().back(), c.size);
    EXPECT_EQ(state->historyState().hasNoOlder(bot), c.noOlder);
  }
}

TEST_F(AppStatePagingTest, OlderPagesPreferTheStore) {
  std::vector<int64_t> ids = post(60);
  open();
  ScriptedStore& store = useStore(bot, false);
  // The window holds ids[10] to ids[59]. The three stored messages make 53, and the gaps between
  // them show that the page came from the store and not from the server.
  store.before = storeWindow({ids[0], ids[5], ids[9]}, true, false);
  service.clearLog();
  older();
  EXPECT_EQ(historyRequests(), 0u);
  EXPECT_TRUE(state->historyState().hasNoOlder(bot));
  EXPECT_EQ(windowIds().front(), ids[0]);
  EXPECT_EQ(windowIds().size(), 53u);
}

TEST_F(AppStatePagingTest, AnOlderPageLostOfflineIsOwedWithTheStoreOnAndRetriedOnTheNextHello) {
  std::vector<int64_t> ids = post(60);
  open();
  useStore(bot, false);
  cutConnections();
  auto lost = runStep(state->historyState().loadOlder(bot));
  // With the store on, a lost connection is not an error for the caller: the page is remembered as
  // owed and the window stays at its 50 messages.
  EXPECT_FALSE(lost->error);
  EXPECT_TRUE(state->historyState().olderOwed(bot));
  EXPECT_EQ(windowIds().size(), 50u);

  service.clearRules();
  // Called directly in place of a hello; the owed page brings the missing 10 messages and clears
  // the debt.
  state->historyState()._retryOlder();
  ASSERT_TRUE(clock.runUntil([&] { return windowIds().size() == 60u; }, Millis(0)));
  EXPECT_FALSE(state->historyState().olderOwed(bot));
  EXPECT_EQ(windowIds(), ids);
}

// A page becomes owed only when the store is on and the connection was lost. With just one of the
// two, the caller gets an ApiException and nothing is owed.
TEST_F(AppStatePagingTest, AnOlderPageThatFailsOtherwiseReachesTheCaller) {
  struct Case {
    const char* name;
    bool store;
    bool lost;
  };
  for (Case c : {Case{"offline without a store", false, true}, Case{"server error with a store", true, false}}) {
    SCOPED_TRACE(c.name);
    // A chat of its own for each case, so no window or owed page carries over from the case
    // before.
    bot = service.createBot(std::string("older") + (c.store ? "s" : "n"), "quiet").id;
    key = 0;
    post(60);
    open();
    if (c.store) useStore(bot, false);
    if (c.lost) {
      cutConnections();
    } else {
      // Set after open(), which reads history too and could otherwise use up the failure meant for
      // the older page.
      service.failNext("GET", messagesPath(), 500);
    }
    auto out = runStep(state->historyState().loadOlder(bot));
    service.clearRules();
    EXPECT_TRUE(out->errorAs<ApiException>());
    EXPECT_FALSE(state->historyState().olderOwed(bot));
  }
}

TEST_F(AppStatePagingTest, ALateOlderPageIsDroppedWhenTheWindowChangedMeanwhile) {
  post(60);
  open();
  service.holdNext("GET", messagesPath());
  auto paging = beginStep(state->historyState().loadOlder(bot));
  ASSERT_TRUE(waitHeld(1));
  // The held page was asked for below ids[10], but the window now starts at ids[50]. Joining the
  // two would leave a hole from ids[10] to ids[49], so the answer must be dropped.
  state->historyState().trimHistory(bot, 10);
  service.release(service.held().front().id);
  ASSERT_TRUE(clock.runUntil([&] { return paging->done; }, Millis(0)));
  EXPECT_EQ(windowIds().size(), 10u);
}

TEST_F(AppStatePagingTest, ANewerPageIsAskedAtMostOncePerTwoSecondsAfterAFailure) {
  std::vector<int64_t> ids = post(300);
  ASSERT_TRUE(run(state->historyState().openAround(bot, ids[100]))->get());
  ASSERT_TRUE(state->historyState().isDetached(bot));
  auto newerRequests = [&] {
    size_t count = 0;
    // Counts only requests with limit=100, which keeps the reads made by openAround on the same
    // path out of the number.
    for (const LoggedRequest& r : service.requestsTo("GET", messagesPath())) count += r.query.find("limit=100") != std::string::npos;
    return count;
  };

  service.failNext("GET", messagesPath(), 500);
  runStep(state->historyState().loadNewer(bot))->get();
  EXPECT_EQ(newerRequests(), 1u);
  // The gap is tested on both sides: at 1999 ms the call returns without a request, at exactly
  // 2000 ms it asks again.
  clock.advance(Millis(1999));
  runStep(state->historyState().loadNewer(bot))->get();
  EXPECT_EQ(newerRequests(), 1u);
  clock.advance(Millis(1));
  runStep(state->historyState().loadNewer(bot))->get();
  EXPECT_EQ(newerRequests(), 2u);
  EXPECT_TRUE(state->historyState().isDetached(bot));
}

TEST_F(AppStatePagingTest, ANewerPageThatReachesTheHeadEndsTheDetachedWindowAndTakesTheKeptOutMessages) {
  std::vector<int64_t> ids = post(80);
  ASSERT_TRUE(run(state->historyState().openAround(bot, ids[40]))->get());
  ASSERT_TRUE(state->historyState().isDetached(bot));
  // A live message that arrived while the window was detached.
  std::vector<int64_t> live = post(1);
  // Kept beside the detached window, since adding it there would hide the messages still missing
  // in between. It joins once a newer page reaches the head.
  state->historyState().keepOut(bot, message(live[0]));
  runStep(state->historyState().loadNewer(bot))->get();
  EXPECT_FALSE(state->historyState().isDetached(bot));
  std::vector<int64_t> window = windowIds();
  EXPECT_EQ(window.back(), live[0]);
  EXPECT_TRUE(std::is_sorted(window.begin(), window.end()));
}

TEST_F(AppStatePagingTest, NewerPagingOfAWindowAtTheHeadDoesNothing) {
  post(10);
  open();
  service.clearLog();
  runStep(state->historyState().loadNewer(bot))->get();
  EXPECT_EQ(historyRequests(), 0u);
}

// The answer is the highest id among the window, the kept-out messages and the chat row's last
// message, or 0 when there are none: 9 in the window gives way to 12 kept out, then to 20 in the
// row.
TEST_F(AppStatePagingTest, TheNewestKnownIdIgnoresStagedMessages) {
  EXPECT_EQ(state->historyState().newestKnown(bot), 0);
  // The staged message has the negative id -3 and stands last in the window, so taking the
  // window's last element would give the wrong answer.
  chats_setup::windows(*state)[bot] = {message(5), message(9), message(-3, 2000, true)};
  state->historyState().keepOut(bot, message(12));
  EXPECT_EQ(state->historyState().newestKnown(bot), 12);
  ChatSummary row;
  row.info.id = bot;
  row.lastMessage = message(20);
  chats_setup::setRows(*state, {row});
  EXPECT_EQ(state->historyState().newestKnown(bot), 20);
}

}  // namespace
}  // namespace plimo::testing
