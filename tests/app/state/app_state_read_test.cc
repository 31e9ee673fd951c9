// Read marks: which marks go to the server, what its answer changes, the recount of messages that
// arrived while a mark was out, and the desktop notifications that reading takes away.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

class AppStateReadTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    forgetting = state->historyState().notificationsForgotten().connect(
        [this](const std::string& tag) { forgotten.push_back(tag); });
  }
  void TearDown() override { forgetting.disconnect(); }

  std::string readPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/read"; }
  size_t readRequests() { return service.requestsTo("POST", readPath()).size(); }
  void mark(int64_t upTo) { runStep(state->historyState().markRead(bot, upTo))->get(); }
  int64_t unread() const {
    auto found = state->chatsState().unreadCounts().find(bot);
    return found == state->chatsState().unreadCounts().end() ? 0 : found->second;
  }

  std::vector<std::string> forgotten;
  sigc::connection forgetting;
};

TEST_F(AppStateReadTest, WhichMarksGoToTheServer) {
  enum class Before { nothing, accepted, failed, inFlight };
  struct Case {
    const char* name;
    bool fromOtherSide;
    Before before;
    int beforeAt;  // index of the message marked before
    int markAt;    // index of the message marked now
    size_t sent;   // requests of the mark made now
  };
  const Case cases[] = {
      {"a newer mark", true, Before::nothing, 0, 4, 1},
      {"nothing unread", false, Before::nothing, 0, 4, 0},
      {"below an accepted mark", true, Before::accepted, 4, 2, 0},
      {"equal to an accepted mark", true, Before::accepted, 4, 4, 0},
      {"again after a failed one", true, Before::failed, 4, 4, 1},
      {"while one is out", true, Before::inFlight, 2, 4, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bot = service.createBot("reader" + std::to_string(++made), "quiet").id;
    key = 0;
    std::vector<int64_t> ids = post(5, c.fromOtherSide ? 0 : anna.id);
    open();
    std::shared_ptr<Outcome<bool>> held;
    if (c.before == Before::accepted) mark(ids[c.beforeAt]);
    if (c.before == Before::failed) {
      service.failNext("POST", readPath(), 500);
      mark(ids[c.beforeAt]);
    }
    if (c.before == Before::inFlight) {
      service.holdNext("POST", readPath());
      held = beginStep(state->historyState().markRead(bot, ids[c.beforeAt]));
      ASSERT_TRUE(waitHeld(1));
    }
    service.clearLog();
    forgotten.clear();

    mark(ids[c.markAt]);

    EXPECT_EQ(readRequests(), c.sent);
    // Reading always takes the chat's notification away.
    ASSERT_FALSE(forgotten.empty());
    EXPECT_EQ(forgotten.front(), "chat:" + std::to_string(bot));
    if (held) {
      service.release(service.held().front().id);
      ASSERT_TRUE(clock.runUntil([&] { return held->done; }, Millis(0)));
    }
  }
}

TEST_F(AppStateReadTest, AnAcceptedMarkTakesTheServersCountAndClearsTheNotifications) {
  std::vector<int64_t> ids = post(5);
  open();
  EXPECT_EQ(unread(), 5);
  mark(ids[2]);
  EXPECT_EQ(unread(), 2);
  EXPECT_EQ(state->chatsState().readIds().at(bot), ids[2]);
  forgotten.clear();
  mark(ids[4]);
  EXPECT_EQ(unread(), 0);
  // The chat's tag once for reading it and once more because nothing is left unread.
  EXPECT_EQ(forgotten, (std::vector<std::string>{"chat:" + std::to_string(bot), "chat:" + std::to_string(bot)}));
}

TEST_F(AppStateReadTest, MessagesThatArriveWhileAMarkIsOutStayUnreadUpToAHundred) {
  struct Case {
    int arrivals;
    int64_t unread;
  };
  for (Case c : {Case{2, 2}, Case{100, 100}, Case{150, 100}}) {
    SCOPED_TRACE(c.arrivals);
    bot = service.createBot("arrivals" + std::to_string(c.arrivals), "quiet").id;
    key = 0;
    std::vector<int64_t> ids = post(3);
    open();
    service.holdNext("POST", readPath());
    auto marking = beginStep(state->historyState().markRead(bot, ids.back()));
    ASSERT_TRUE(waitHeld(1));
    // Live messages of the other side reach the window while the server counts none of them.
    for (int i = 1; i <= c.arrivals; ++i) chats_setup::windows(*state)[bot].push_back(message(ids.back() + i));
    service.release(service.held().front().id);
    ASSERT_TRUE(clock.runUntil([&] { return marking->done; }, Millis(0)));
    EXPECT_EQ(unread(), c.unread);
  }
}

TEST_F(AppStateReadTest, TheSavedMessagesChatNeverSendsAMark) {
  chats_setup::windows(*state)[anna.id] = {message(3)};
  chats_setup::sawReads(*state, anna.id, ReadState{0, 0, 1});
  runStep(state->historyState().markRead(anna.id, 3))->get();
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/chats/" + std::to_string(anna.id) + "/read").size(), 0u);
}

}  // namespace
}  // namespace plimo::testing
