// A message row's context menu outlives the row it was opened on: a theme switch rebuilds every row,
// and the chat then leaves the pane (another chat opens) or moves into it (the window widens). The
// home screen in the real root view over the double's demo world, built and run under the address
// sanitizer too, where a menu freed with its row and freed again with its chat is reported even when
// the run seems to survive it.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/message_bubble.h"
#include "tests/app/screens/home/home_fixture.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";
const char* const kMinh = "Trần Văn Minh";

class RowMenuRebuildTest : public HomeFixture {
 protected:
  void SetUp() override { state->bindThemes(&theme.controller); }
  void TearDown() override { state->bindThemes(nullptr); }

  chat::ChatScreen* chatScreen(int64_t chat) {
    return dynamic_cast<chat::ChatScreen*>(key("chat-screen-" + std::to_string(chat)));
  }
  // Waits until the chat's history shows its newest message with text; that message's id.
  int64_t newestTextShown(chat::ChatScreen& screen, int64_t chat) {
    int64_t id = 0;
    EXPECT_TRUE(pump([&] {
      chat::ChatHistoryPane* history = screen.history();
      if (history == nullptr || history->opening() || !state->history().contains(chat)) return false;
      for (const ChatMessage& m : state->history().at(chat)) {
        if (!m.text.empty()) id = m.id;
      }
      return id != 0 && history->list().bubbleOf(id) != nullptr && history->list().bubbleOf(id)->get_mapped();
    })) << "the chat's history did not show";
    return id;
  }
  // A right click on the input window that a bubble with a menu lays over its area, as GDK delivers
  // it: press, then release.
  void rightClick(Gtk::Widget& bubble) {
    auto* box = dynamic_cast<Gtk::Container*>(&bubble);
    ASSERT_NE(box, nullptr);
    Gtk::Widget* hit = box->get_children().empty() ? nullptr : box->get_children().front();
    ASSERT_NE(dynamic_cast<Gtk::EventBox*>(hit), nullptr) << "the bubble takes no presses";
    GdkWindow* target = nullptr;
    for (GList* at = gdk_window_peek_children(hit->get_window()->gobj()); at != nullptr; at = at->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(at->data), &owner);
      if (owner == hit->gobj()) target = GDK_WINDOW(at->data);
    }
    ASSERT_NE(target, nullptr) << "the bubble's input window";
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.button = GDK_BUTTON_SECONDARY;
      event->button.x = 8;
      event->button.y = 8;
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON3_MASK;
      gdk_event_set_device(event, pointer);
      gdk_event_set_source_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }
  std::string clipboardText() { return Gtk::Clipboard::get()->wait_for_text(); }
  // Right-clicks the row of message `id`, picks "Sao chép" and waits until the text is copied.
  void copyFromMenu(chat::ChatHistoryPane& history, int64_t id, const std::string& text) {
    Gtk::Clipboard::get()->set_text("trước");
    chat::MessageBubble* bubble = history.list().bubbleOf(id);
    ASSERT_NE(bubble, nullptr);
    rightClick(bubble->bubble());
    ASSERT_TRUE(pump([&] { return history.openMenu() != nullptr && history.openMenu()->isOpen(); }))
        << "the row's menu did not open";
    Gtk::Button* copy = history.openMenu()->entry("bubble-copy");
    ASSERT_NE(copy, nullptr);
    copy->clicked();
    ASSERT_TRUE(pump([&] { return clipboardText() == text; })) << "the copy did not run";
    EXPECT_FALSE(history.openMenu() != nullptr && history.openMenu()->isOpen());
  }
  // Switches the theme as the settings screen's tiles do, and waits until the row of `id` is
  // rebuilt and its old bubble is gone.
  void switchTheme(chat::ChatHistoryPane& history, int64_t id, AppTheme to) {
    chat::MessageBubble* before = history.list().bubbleOf(id);
    runStep(state->chooseTheme(to));
    ASSERT_EQ(theme.controller.choice(), to);
    ASSERT_TRUE(pump([&] { return history.list().bubbleOf(id) != before; })) << "the row was not rebuilt";
    // The old bubble goes on the idle turn after the rebuild.
    idle();
  }
  std::string textOf(int64_t chat, int64_t id) {
    for (const ChatMessage& m : state->history().at(chat)) {
      if (m.id == id) return m.text;
    }
    return "";
  }
};

TEST_F(RowMenuRebuildTest, AChatWhoseRowsWereRebuiltUnderAUsedMenuLeavesThePaneCleanly) {
  open(1100);
  const int64_t lan = chatNamed(kLan);
  const int64_t minh = chatNamed(kMinh);
  home()->openChat(lan);
  chat::ChatScreen* screen = nullptr;
  ASSERT_TRUE(pump([&] { return (screen = chatScreen(lan)) != nullptr && home()->paneView() == screen; }));
  const int64_t id = newestTextShown(*screen, lan);
  ASSERT_NE(id, 0);
  copyFromMenu(*screen->history(), id, textOf(lan, id));
  switchTheme(*screen->history(), id, AppTheme::light);

  home()->openChat(minh);
  ASSERT_TRUE(pump([&] { return chatScreen(minh) != nullptr && home()->paneView() == chatScreen(minh); }));
  idle();
  EXPECT_EQ(chatScreen(lan), nullptr) << "the first chat left the pane";
  EXPECT_EQ(home()->selectedChat(), minh);
  // The menu still works in the chat that took the pane.
  chat::ChatScreen* next = chatScreen(minh);
  const int64_t nextId = newestTextShown(*next, minh);
  ASSERT_NE(nextId, 0);
  copyFromMenu(*next->history(), nextId, textOf(minh, nextId));
}

TEST_F(RowMenuRebuildTest, APushedChatWhoseRowsWereRebuiltUnderAUsedMenuMovesIntoThePaneCleanly) {
  open(800);
  const int64_t lan = chatNamed(kLan);
  home()->openChat(lan);
  settleRoutes();
  chat::ChatScreen* screen = chatScreen(lan);
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(home()->pushedChats(), std::vector<int64_t>{lan});
  const int64_t id = newestTextShown(*screen, lan);
  ASSERT_NE(id, 0);
  copyFromMenu(*screen->history(), id, textOf(lan, id));
  switchTheme(*screen->history(), id, AppTheme::light);

  resize(1400);
  ASSERT_TRUE(pump([&] { return home()->pushedChats().empty() && home()->paneView() == screen; }))
      << "the pushed chat did not move into the pane";
  settleRoutes();
  EXPECT_EQ(home()->selectedChat(), lan);
  // Its rows are rebuilt once more in the pane, and its menu still works there.
  const int64_t again = newestTextShown(*screen, lan);
  copyFromMenu(*screen->history(), again, textOf(lan, again));
}

}  // namespace
}  // namespace plimo::testing
