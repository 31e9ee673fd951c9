// Opening a chat: the device store first and the server second, the size of the newest page, late
// answers of overlapping opens, failed opens, opening around a message and the jump records.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/api/api_exception.h"
#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

// Opens chats through historyState() and checks what is left behind: the ids in the window, the
// number of history requests and the flags kept for the chat. The usual order is to post messages,
// script what the store returns, clear the request log and then open, so that the counts cover the
// open alone. Failures and held answers are queued on the service before the call they are meant
// to hit. The last two tests post nothing and look at the jump record and the registered screens.
class AppStateHistoryTest : public HistoryTest {};

TEST_F(AppStateHistoryTest, AStoredCopyLiveToTheHeadOpensWithoutAHistoryRequest) {
  std::vector<int64_t> ids = post(3);
  ScriptedStore& store = useStore(bot, true);
  store.newest = storeWindow(ids, true, true);
  service.clearLog();

  open();

  EXPECT_EQ(windowIds(), ids);
  EXPECT_TRUE(state->historyState().hasNoOlder(bot));
  // The log was cleared after posting, so zero means the open was answered from the stored window
  // alone.
  EXPECT_EQ(historyRequests(), 0u);
  // Open again: the window is settled and live, so neither the store nor the server is asked.
  open();
  // The count covers both opens: the first one read the store, the second added nothing.
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(historyRequests(), 0u);
}

TEST_F(AppStateHistoryTest, AStoredCopyBehindTheHeadIsShownAndThenReplacedByTheNewestPage) {
  std::vector<int64_t> ids = post(4);
  ScriptedStore& store = useStore(bot, false);
  store.newest = storeWindow({ids[0], ids[1]}, true, false);
  service.clearLog();
  std::vector<std::vector<int64_t>> seen;
  // The stored copy is in the window only until the server page replaces it, so the window is
  // noted at each change; a check after the open could not see it.
  sigc::connection listening = state->signalChanged().connect([&] { seen.push_back(windowIds()); });

  open();
  // Disconnected while seen still exists: the slot refers to that local, and a sigc::connection
  // does not disconnect itself when it goes out of scope.
  listening.disconnect();

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (std::vector<int64_t>{ids[0], ids[1]}));
  EXPECT_EQ(windowIds(), ids);
  EXPECT_EQ(historyRequests(), 1u);
}

TEST_F(AppStateHistoryTest, ANewestPageOfFiftyKeepsOlderPagingOpenAndFortyNineClosesIt) {
  struct Case {
    int messages;
    bool noOlder;
  };
  // A page of 50 is full and cannot tell whether more lies behind it, so older paging stays open
  // even though this chat has exactly 50 messages. With 49 or 0 the page is short, which proves
  // the start of the chat was reached.
  for (Case c : {Case{50, false}, Case{49, true}, Case{0, true}}) {
    SCOPED_TRACE(c.messages);
    // A new bot for each case, so neither the window nor the no-older flag of the case before can
    // decide the result.
    bot = service.createBot("pages" + std::to_string(c.messages), "quiet").id;
    key = 0;
    post(c.messages);
    open(true);
    EXPECT_EQ(windowIds().size(), static_cast<size_t>(c.messages));
    EXPECT_EQ(state->historyState().hasNoOlder(bot), c.noOlder);
  }
}

TEST_F(AppStateHistoryTest, ASecondOpenInFlightWinsTheWindowWhileTheFirstPageStillReachesTheStore) {
  std::vector<int64_t> ids = post(2);
  useStore(bot, false);
  service.holdNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages");
  auto first = beginStep(state->historyState().openChat(bot, true));
  // The first request must be held before the second open starts; otherwise the second one could
  // be caught by the hold.
  ASSERT_TRUE(waitHeld(1));
  const int64_t held = service.held().front().id;
  open(true);
  EXPECT_EQ(windowIds(), ids);

  // The first answer now carries a message the second one did not: it must not become the window,
  // which only takes the message through its live frame.
  const int64_t live = post(1)[0];
  ids.push_back(live);
  // Wait for the live frame before releasing the held answer, so that the window already has the
  // new message and any later change could come only from the old page.
  ASSERT_TRUE(clock.runUntil([&] { return windowIds() == ids; }, Millis(0)));
  const size_t queuedBefore = recorderSeen->queued();
  service.release(held);
  ASSERT_TRUE(clock.runUntil([&] { return first->done; }, Millis(0)));
  // get() rethrows what the step threw: the open that lost the window must still end without an
  // error.
  first->get();
  EXPECT_EQ(windowIds(), ids);
  // The late page is refused by the window but still queued for the store, so its messages are not
  // lost to the device.
  EXPECT_GT(recorderSeen->queued(), queuedBefore);
}

TEST_F(AppStateHistoryTest, AFailedFirstOpenIsMarkedRethrownAndRetriedWhenTheSocketComesBack) {
  std::vector<int64_t> ids = post(2);
  // The live frames of the two messages come first and start the window.
  ASSERT_TRUE(clock.runUntil([&] { return windowIds() == ids; }, Millis(0)));
  service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", 500);
  auto failed = runStep(state->historyState().openChat(bot));
  ASSERT_TRUE(failed->errorAs<ApiException>());
  EXPECT_EQ(failed->errorAs<ApiException>()->status, 500);
  EXPECT_TRUE(state->historyState().historyFailed(bot));
  // The failure marks the chat but leaves the messages that live frames had already put in the
  // window.
  EXPECT_EQ(windowIds(), ids);

  // Called directly here, in place of a returning socket; the next test goes through a real drop.
  state->historyState()._retryFailedHistory("");
  ASSERT_TRUE(clock.runUntil([&] { return !state->historyState().historyFailed(bot); }, Millis(0)));
  EXPECT_EQ(windowIds().size(), 2u);
}

// Without anyone pressing retry: the home socket's return reloads the chat whose first page failed.
TEST_F(AppStateHistoryTest, AChatWhoseFirstPageFailedLoadsByItselfWhenTheHomeSocketReturns) {
  post(3);
  // The socket has to be up first, or dropping it would cause no return to react to.
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  const std::string path = "/api/v1/chats/" + std::to_string(bot) + "/messages";
  service.failNext("GET", path, 503);
  auto failed = runStep(state->historyState().openChat(bot));
  ASSERT_TRUE(failed->errorAs<ApiException>());
  ASSERT_TRUE(state->historyState().historyFailed(bot));
  // Taken after the failed request, so asked + 1 below means exactly one reload and not a series
  // of them.
  const size_t asked = service.requestsTo("GET", path).size();

  service.dropSockets(anna.id);
  ASSERT_TRUE(clock.runUntil([&] { return !state->historyState().historyFailed(bot); }, Millis(60000)));
  EXPECT_EQ(service.requestsTo("GET", path).size(), asked + 1);
  EXPECT_EQ(windowIds().size(), 3u);
}

TEST_F(AppStateHistoryTest, AFailedReloadOfALoadedChatKeepsItsWindowAndIsNotMarked) {
  std::vector<int64_t> ids = post(2);
  open();
  service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", 500);
  // The true asks for the page again although the window is loaded. A plain second open of a
  // settled window can go without a request, and then the queued 500 would not be met.
  auto failed = runStep(state->historyState().openChat(bot, true));
  EXPECT_TRUE(failed->errorAs<ApiException>());
  // The mark is for a chat that has no loaded page to show; here the earlier page is still in
  // place.
  EXPECT_FALSE(state->historyState().historyFailed(bot));
  EXPECT_EQ(windowIds(), ids);
}

TEST_F(AppStateHistoryTest, TheWindowKeepsSentMessagesByIdThenStagedOnesByDate) {
  std::vector<int64_t> ids = post(2);
  ScriptedStore& store = useStore(bot, false);
  // Nothing settled yet: the staged messages of the window survive the stored and the newest page.
  chats_setup::windows(*state)[bot] = {message(-2, 3000, true), message(-1, 2000, true)};
  // The store hands the ids over in reverse, so the ascending order expected below has to come
  // from the merge. The staged ones follow by date: -1 (2000) before -2 (3000), where ordering by
  // id would give the opposite.
  store.newest = storeWindow({ids[1], ids[0]}, true, false);
  open();
  std::vector<int64_t> expected = ids;
  expected.push_back(-1);
  expected.push_back(-2);
  EXPECT_EQ(windowIds(), expected);
}

TEST_F(AppStateHistoryTest, OpeningAroundAMessage) {
  std::vector<int64_t> ids = post(120);
  struct Case {
    const char* name;
    bool inStore;
    int64_t target;
    bool shown;
    bool detached;
    size_t requests;
  };
  // With 120 messages, ids[60] has 59 newer ones, so the window around it ends short of the head
  // and is detached. ids[115] has four newer ones, so its page reaches the head and the window
  // stays attached.
  const Case cases[] = {
      {"held by the store", true, ids[60], true, true, 0},
      {"from the server", false, ids[60], true, true, 1},
      {"near the head", false, ids[115], true, false, 1},
      {"unknown to the server", false, ids.back() + 1000, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the window left by the case before could already hold the target and spare the
    // request that is counted.
    chats_setup::windows(*state).erase(bot);
    ScriptedStore& store = useStore(bot, false);
    if (c.inStore) store.around = storeWindow({ids[59], ids[60], ids[61]}, false, false);
    if (!c.inStore && c.target > ids.back()) {
      service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", 404);
    }
    service.clearLog();
    auto out = run(state->historyState().openAround(bot, c.target));
    // An unknown message gives false and not an exception, though its request was sent and
    // counted.
    EXPECT_EQ(out->get(), c.shown);
    EXPECT_EQ(historyRequests(), c.requests);
    if (!c.shown) continue;
    EXPECT_EQ(state->historyState().isDetached(bot), c.detached);
    std::vector<int64_t> window = windowIds();
    EXPECT_NE(std::find(window.begin(), window.end(), c.target), window.end());
  }
}

TEST_F(AppStateHistoryTest, AJumpIsTakenOnlyForItsChatWithinTenSecondsAndAlwaysEmptied) {
  struct Case {
    const char* name;
    int64_t askedFor;
    Millis after;
    std::optional<int64_t> taken;
  };
  // The limit is inclusive: a jump is still taken after 10000 ms and is gone at 10001 ms.
  const Case cases[] = {
      {"at once", 7, Millis(0), 55},
      {"after ten seconds", 7, Millis(10000), 55},
      {"after more", 7, Millis(10001), std::nullopt},
      {"another chat", 8, Millis(0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->historyState().jumpWhenOpened(7, 55);
    clock.advance(c.after);
    EXPECT_EQ(state->historyState().takeJump(c.askedFor), c.taken);
    // Asked again for the right chat: the first take empties the record even when it refused, be
    // it for age or for another chat.
    EXPECT_EQ(state->historyState().takeJump(7), std::nullopt);
  }
  state->historyState().jumpWhenOpened(7, 55);
  state->historyState().dropJump(8);
  state->historyState().dropJump(7);
  EXPECT_EQ(state->historyState().takeJump(7), std::nullopt);
}

TEST_F(AppStateHistoryTest, ScreensRegisterAndTellWhetherTheChatIsViewed) {
  bool visible = false;
  // The screen hands in a question, not a value: isViewing calls it each time, so changing the
  // local is enough to change the answer. The returned function ends the registration.
  auto leave = state->historyState().chatOnScreen(bot, [&] { return visible; });
  EXPECT_TRUE(state->historyState().hasOpenChat(bot));
  EXPECT_FALSE(state->historyState().isViewing(bot));
  visible = true;
  EXPECT_TRUE(state->historyState().isViewing(bot));
  leave();
  EXPECT_FALSE(state->historyState().hasOpenChat(bot));
  // visible is still true here, so the false comes from the screen having left.
  EXPECT_FALSE(state->historyState().isViewing(bot));
}

}  // namespace
}  // namespace plimo::testing
