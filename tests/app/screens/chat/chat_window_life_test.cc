// The assembled chat screen in a real window under a window manager, over a real state signed in to
// the service double: a message that comes while another window is active stays unread, and is read
// as soon as the chat's window is active again, with nothing scrolled; the unread divider counts the
// unread messages below it all the while.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/unread_divider.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ChatWindowLifeTest : public ChatPageTest {
 protected:
  chat::ChatHistoryPane& pane() { return *screen->history(); }
  std::string readPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/read"; }
  std::vector<int64_t> readsSent() {
    std::vector<int64_t> upTo;
    for (const LoggedRequest& r : service.requestsTo("POST", readPath())) upTo.push_back(r.json()["up_to"].get<int64_t>());
    return upTo;
  }
  int64_t unread() {
    auto found = state->chatsState().unreadCounts().find(bot);
    return found == state->chatsState().unreadCounts().end() ? 0 : found->second;
  }
  // The bot's messages below the divider that the chat still counts as unread.
  int unreadBelowDivider() {
    const std::optional<int64_t> first = pane().firstUnreadId();
    const int64_t read = state->chatsState().readIds().contains(bot) ? state->chatsState().readIds().at(bot) : 0;
    int count = 0;
    for (const ChatMessage& m : state->chatsState().history().at(bot)) {
      if (first && m.id >= *first && m.fromBot && m.id > read) ++count;
    }
    return count;
  }
  void activate(Gtk::Window& which) {
    which.present();
    ASSERT_TRUE(settle([&] { return which.is_active(); }, 0ms, 5000ms)) << "the window manager gave no focus";
  }
};

TEST_F(ChatWindowLifeTest, AMessageThatCameWhileTheWindowWasInactiveIsReadOnceItIsActiveAgain) {
  const std::vector<int64_t> ids = post(3);
  chats_setup::sawReads(*state, bot, ReadState{ids[0], 0, 2});
  activate(window);
  open(bot);
  // What the opening shows is read: the divider stays above the first of them, all read.
  ASSERT_TRUE(settle([&] { return !readsSent().empty() && unread() == 0; }, 2000ms)) << unread();
  EXPECT_EQ(readsSent().back(), ids[2]);
  ASSERT_NE(pane().list().divider(), nullptr);
  EXPECT_EQ(pane().list().divider()->text(), "Đã đọc hết");

  // Another window takes the focus; the bot writes meanwhile.
  Gtk::Window other;
  other.set_default_size(300, 200);
  other.show_all();
  activate(other);
  ASSERT_FALSE(window.is_active());
  service.clearLog();
  const int64_t late = post(1).front();
  ASSERT_TRUE(settle([&] {
    return pane().list().bubbleOf(late) != nullptr && pane().list().bubbleOf(late)->get_mapped() && unread() == 1;
  }, 2000ms)) << unread();
  settle([] { return false; }, 2000ms, 500ms);
  EXPECT_TRUE(readsSent().empty()) << "read while another window was active";
  EXPECT_EQ(unread(), 1);
  ASSERT_NE(pane().list().divider(), nullptr);
  EXPECT_EQ(pane().list().divider()->count(), unreadBelowDivider());
  EXPECT_EQ(pane().list().divider()->text(), "1 tin chưa đọc");

  // Back in the chat's window, nothing scrolled: the new message is read and the count goes.
  const double offset = pane().list().list().offset();
  activate(window);
  EXPECT_TRUE(settle([&] { return readsSent() == std::vector<int64_t>{late}; }, 2000ms)) << readsSent().size();
  EXPECT_TRUE(settle([&] { return unread() == 0; }, 1000ms)) << unread();
  EXPECT_EQ(pane().list().list().offset(), offset);
  ASSERT_NE(pane().list().divider(), nullptr);
  EXPECT_EQ(pane().list().divider()->count(), unreadBelowDivider());
  EXPECT_EQ(pane().list().divider()->text(), "Đã đọc hết");
  other.hide();
}

}  // namespace
}  // namespace plimo::testing
