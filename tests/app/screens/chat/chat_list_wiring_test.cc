// What the message list of an assembled chat screen does in a real window over a real state signed
// in to the service double: a chat that goes away says why, a history cleared elsewhere ends
// selection mode, writing takes the unread divider away, and place keeping waits for the opening.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/records/chat_id.h"
#include "app/screens/chat/chat_screen.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ChatListWiringTest : public ChatPageTest {
 protected:
  chat::ChatHistoryPane& pane() { return *screen->history(); }
  // Anna has read the bot chat up to `readId` with `unread` messages after it.
  void reads(int64_t readId, int64_t unread) { HistoryAccess::sawReads(*state, bot, ReadState{readId, 0, unread}); }
  std::string historyPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/messages"; }

  // Beside the chat list: the screen stands in a page of its own, which goes when the chat does (as
  // the home layout closes its pane).
  chat::ChatScreen& openBeside(int64_t chat) {
    auto owned = std::make_unique<chat::ChatScreen>(
        *state, chat, chat::ChatScreen::Options{.embedded = true, .onGone = [this] {
          screen = nullptr;
          navigator.pop();
        }});
    screen = owned.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([&] { return screen->history() != nullptr && !screen->history()->opening(); });
    return *screen;
  }
  int64_t group() {
    const DevService::Account minh = service.createAccount("minh" + std::to_string(++groups), "Minh");
    return run(state->createGroup("Nhóm đi chơi", std::nullopt, {minh.id}))->get().id;
  }
  int groups = 0;
};

TEST_F(ChatListWiringTest, AChatThatGoesAwayBesideTheListSaysWhyAfterItsPaneClosed) {
  struct Case {
    const char* reason;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {"removed", "Anh/chị đã bị mời ra khỏi nhóm"},
      {"deleted", "Nhóm đã bị xoá"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const int64_t g = group();
    openBeside(g);
    ASSERT_EQ(navigator.depth(), 2u);
    service.pushFrame({{"type", "group_removed"}, {"bot_id", g}, {"reason", c.reason}}, anna.id);
    ASSERT_TRUE(settle([&] { return navigator.depth() == 1; }, 500ms)) << "the pane stays";
    EXPECT_TRUE(settle([&] { return notice() == c.notice; })) << notice();
    finishMotion();
  }
}

TEST_F(ChatListWiringTest, AHistoryClearedElsewhereEndsSelectionModeAndSingleDeletionsDoNot) {
  const std::vector<int64_t> ids = post(4);
  open(bot);
  selection::MessageSelection& selection = screen->chatSelection().selection();
  screen->chatSelection().enterSelection({ids[3]}, ids[3], 0);
  ASSERT_TRUE(selection.active());

  // Another message deleted elsewhere: what is selected stays selected.
  state->onEvent(Json{{"type", "message_deleted"}, {"bot_id", bot}, {"id", ids[0]}}, "");
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_TRUE(selection.active());
  EXPECT_TRUE(selection.ids().contains(ids[3]));

  // Cleared up to an older message on another device: the selected one stays in the chat, but the
  // mode ends.
  state->onEvent(Json{{"type", "chat_cleared"}, {"bot_id", bot}, {"upto", ids[2]}}, "");
  EXPECT_TRUE(settle([&] { return !selection.active(); }));
}

TEST_F(ChatListWiringTest, WritingTakesTheUnreadDividerAway) {
  const std::vector<int64_t> ids = post(30);
  reads(ids[19], 10);
  open(bot);
  ASSERT_TRUE(settle([&] { return pane().list().divider() != nullptr; })) << "the divider stands above m20";
  typeText(screen->composer().field().textView(), "đã đọc");
  beginStep(screen->composer().send());
  EXPECT_TRUE(settle([&] { return pane().list().divider() == nullptr; }));
  EXPECT_EQ(pane().openReadId(), std::nullopt);
  EXPECT_FALSE(pane().unreadPill().get_visible());
}

TEST_F(ChatListWiringTest, WhileTheChatOpensRowsThatShrinkAwayTakeNoRecallAnchor) {
  const std::vector<int64_t> ids = post(300);
  // The read mark lies far below the first page: the opening loads the window around it.
  reads(ids[20], 279);
  const int64_t first = service.holdNext("GET", historyPath());
  auto owned = std::make_unique<chat::ChatScreen>(*state, bot, chat::ChatScreen::Options{});
  screen = owned.get();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; }));
  // The window around the read mark is held in its turn (the answer reaches the app only once the
  // loop runs again).
  service.holdNext("GET", historyPath());
  service.release(first);
  ASSERT_TRUE(settle([&] { return service.held().size() == 1 && state->history().contains(bot); }));
  ASSERT_TRUE(pane().opening());
  // The reader scrolls up while the opening waits, and a row on screen is deleted.
  toolkit::ListView& list = pane().list().list();
  ASSERT_TRUE(settle([&] {
    list.layoutNow();
    list.setOffset(std::min(200.0, list.maxOffset()));
    return !list.atStart() && !pane().list().visibleMessageIds().empty();
  }));
  const int64_t shown = pane().list().visibleMessageIds().front();
  HistoryAccess::startVanishing(*state, bot, shown);
  state->notifyListeners();
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(pane().list().keeper().recallAnchor(), std::nullopt);
  service.clearRules();
  EXPECT_TRUE(settle([&] {
    service.release();
    return !pane().opening();
  }, 2000ms));
}

}  // namespace
}  // namespace plimo::testing
