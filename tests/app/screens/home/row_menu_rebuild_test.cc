// A message row's context menu outlives the row it was opened on: a theme switch (also from the
// settings panel) rebuilds every row, and the chat then leaves the pane (another chat opens) or moves
// into it (the window widens). The home screen in the real root view over the double's demo world,
// built and run under the address sanitizer too, where a menu freed with its row and freed again with
// its chat is reported even when the run seems to survive it.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <utility>

#include "app/appearance/app_theme.h"
#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/state/chats/chats_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/home/home_fixture.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";
const char* const kMinh = "Trần Văn Minh";

class RowMenuRebuildTest : public HomeFixture {
 protected:
  void SetUp() override { state->themeSync().bindThemes(&theme.controller); }
  void TearDown() override { state->themeSync().bindThemes(nullptr); }

  chat::ChatScreen* chatScreen(int64_t chat) {
    return dynamic_cast<chat::ChatScreen*>(key("chat-screen-" + std::to_string(chat)));
  }
  // Waits until the chat's history shows its newest message with text; that message's id.
  int64_t newestTextShown(chat::ChatScreen& screen, int64_t chat) {
    int64_t id = 0;
    EXPECT_TRUE(pump([&] {
      chat::ChatHistoryPane* history = screen.history();
      if (history == nullptr || history->opening() || !state->chatsState().history().contains(chat)) return false;
      for (const ChatMessage& m : state->chatsState().history().at(chat)) {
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
    runStep(state->themeSync().chooseTheme(to));
    ASSERT_EQ(theme.controller.choice(), to);
    ASSERT_TRUE(pump([&] { return history.list().bubbleOf(id) != before; })) << "the row was not rebuilt";
    // The old bubble goes on the idle turn after the rebuild.
    idle();
  }
  std::string textOf(int64_t chat, int64_t id) {
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      if (m.id == id) return m.text;
    }
    return "";
  }
  // Opens `chat` in the pane and copies its newest text from that row's menu: the screen and the
  // row's message id, or none when that failed (reported).
  std::pair<chat::ChatScreen*, int64_t> openedInThePaneWithACopy(int64_t chat) {
    home()->openChat(chat);
    chat::ChatScreen* screen = nullptr;
    if (!pump([&] { return (screen = chatScreen(chat)) != nullptr && home()->paneView() == screen; })) {
      ADD_FAILURE() << "the chat did not open in the pane";
      return {nullptr, 0};
    }
    const int64_t id = newestTextShown(*screen, chat);
    if (id == 0) return {nullptr, 0};
    copyFromMenu(*screen->history(), id, textOf(chat, id));
    return {screen, id};
  }
  // Opens `next` in the pane in place of `first`, and uses a row's menu there.
  void takesThePaneWithAWorkingMenu(int64_t next, int64_t first) {
    home()->openChat(next);
    ASSERT_TRUE(pump([&] { return chatScreen(next) != nullptr && home()->paneView() == chatScreen(next); }));
    idle();
    EXPECT_EQ(chatScreen(first), nullptr) << "the first chat left the pane";
    EXPECT_EQ(home()->selectedChat(), next);
    chat::ChatScreen* screen = chatScreen(next);
    const int64_t id = newestTextShown(*screen, next);
    ASSERT_NE(id, 0);
    copyFromMenu(*screen->history(), id, textOf(next, id));
  }
};

TEST_F(RowMenuRebuildTest, AChatWhoseRowsWereRebuiltUnderAUsedMenuLeavesThePaneCleanly) {
  open(1100);
  const int64_t lan = chatNamed(kLan);
  const std::pair<chat::ChatScreen*, int64_t> opened = openedInThePaneWithACopy(lan);
  chat::ChatScreen* screen = opened.first;
  const int64_t id = opened.second;
  ASSERT_NE(screen, nullptr);
  switchTheme(*screen->history(), id, AppTheme::light);
  // The menu still works in the chat that took the pane.
  takesThePaneWithAWorkingMenu(chatNamed(kMinh), lan);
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

// The road a person takes: the copy from the row's menu, then "Cài đặt", where the other theme's
// tile is picked, then the panel closed and another chat opened.
TEST_F(RowMenuRebuildTest, TheThemeSwitchedInTheSettingsPanelAfterACopyLetsAnotherChatOpenCleanly) {
  open(1100);
  const int64_t lan = chatNamed(kLan);
  const std::pair<chat::ChatScreen*, int64_t> opened = openedInThePaneWithACopy(lan);
  chat::ChatScreen* screen = opened.first;
  const int64_t id = opened.second;
  ASSERT_NE(screen, nullptr);
  chat::MessageBubble* before = screen->history()->list().bubbleOf(id);

  state->prefsState().requestSettings();
  settleRoutes();
  ASSERT_TRUE(showsKey("settings-screen"));
  const AppTheme other = theme.controller.choice() == AppTheme::light ? AppTheme::dark : AppTheme::light;
  auto* tile = dynamic_cast<Gtk::Button*>(key("appearance-" + std::string(storedName(other))));
  ASSERT_TRUE(shown(tile));
  tile->clicked();
  ASSERT_TRUE(pump([&] { return theme.controller.choice() == other; })) << "the tile did not switch the theme";
  ASSERT_TRUE(pump([&] { return screen->history()->list().bubbleOf(id) != before; })) << "the row was not rebuilt";
  idle();
  navigator().maybePop();
  settleRoutes();
  ASSERT_FALSE(showsKey("settings-screen"));
  takesThePaneWithAWorkingMenu(chatNamed(kMinh), lan);
}

}  // namespace
}  // namespace plimo::testing
