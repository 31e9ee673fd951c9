// The context menu of a message row in a real window over a real state: the entries it shows for
// typical rows, what it answers, and how it closes by itself when its messages go. Pictures go to
// <build>/shots.

#include "app/screens/chat/rows/message_context_menu.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/state/events/live_events.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using chat::MessageContextMenu;
using message_list::MenuFacts;

// Fixture that puts one menu at a time over a plain label standing in for the message row, and
// records every value the menu answers with. The tests change the state or press entries, let
// deferred work run, then read these records.
class MessageContextMenuTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
    row.set_size_request(400, 120);
    window.set_default_size(600, 500);
    window.add(row);
    window.show_all();
    pump();
  }
  // Drops the menu while the state, window and row it was built over still exist.
  void TearDown() override { menu.reset(); }

  // Builds the menu, opens it and returns once it is visible and mapped. The reference is good
  // only until `menu` is reset or `open` is called again. The default ids 11 and 12 are what the
  // deletion cases below are measured against.
  MessageContextMenu& open(const MenuFacts& facts, std::vector<int64_t> ids = {11, 12}) {
    menu = std::make_unique<MessageContextMenu>(*state, row, bot, std::move(ids), message_list::menuEntries(facts),
                                                [this](const std::string& value) {
                                                  chosen.push_back(value);
                                                  // Read through the member at the moment of the
                                                  // answer, so `menu` must still be set whenever an
                                                  // answer arrives.
                                                  upWhenChosen.push_back(menu->get_visible());
                                                });
    menu->openAt(120, 60);
    EXPECT_TRUE(waitFor([&] { return menu->get_visible() && menu->get_mapped(); }));
    return *menu;
  }
  void settleTurns() {
    // The condition never holds, so the wait runs to its end. That gives deferred work its turn,
    // and lets a test show that something did not happen.
    waitFor([] { return false; }, &clock, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
  }

  // Members are destroyed in reverse order, so the menu goes before the row and the window, and
  // the theme goes last.
  DarkTheme theme;
  Gtk::Window window;
  Gtk::Label row{"a message row"};
  std::unique_ptr<MessageContextMenu> menu;
  std::vector<std::string> chosen;
  // Runs parallel to `chosen`: the entry at an index tells whether the menu was still visible when
  // that value came.
  std::vector<bool> upWhenChosen;
};

// With `pinned` set the menu offers unpin, and with `own` left unset it offers report.
MenuFacts incomingBotText() {
  return MenuFacts{.canSelect = true, .canReply = true, .canSpeak = true, .canSaveToSaved = true, .hasCopyText = true,
                   .canPin = true, .pinned = true, .canRemember = true, .canDelete = true};
}

TEST_F(MessageContextMenuTest, ShowsTheEntriesThatApplyToTheRowInTheirOrder) {
  struct Case {
    const char* name;
    MenuFacts facts;
    std::vector<std::string> keys;
  };
  // In the pending case saving, pinning and editing are all allowed by their own facts, yet
  // `anyPending` keeps them out and leaves select, copy and delete.
  const std::vector<Case> cases = {
      {"incoming bot text", incomingBotText(),
       {"bubble-select", "bubble-reply", "bubble-speak", "bubble-save", "bubble-copy", "bubble-unpin", "bubble-remember",
        "bubble-delete", "bubble-report"}},
      {"own pending text",
       MenuFacts{.canSelect = true, .own = true, .anyPending = true, .canSaveToSaved = true, .hasCopyText = true,
                 .canPin = true, .canEdit = true, .canDelete = true},
       {"bubble-select", "bubble-copy", "bubble-delete"}},
      {"three pictures",
       MenuFacts{.canSelect = true, .liveFiles = 3, .liveFileWithId = true, .inAlbum = true, .shareLinksOn = true,
                 .messages = 3},
       {"bubble-select", "bubble-download", "bubble-share", "bubble-share-album", "bubble-download-all",
        "bubble-report"}},
  };
  for (const Case& c : cases) {
    MessageContextMenu& shown = open(c.facts);
    // Compares the whole list, so a surplus entry or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(shown.keys(), c.keys) << c.name;
    for (const std::string& key : c.keys) {
      Gtk::Widget* entry = findByKey(shown, key);
      ASSERT_NE(entry, nullptr) << c.name << " " << key;
      EXPECT_TRUE(entry->is_visible()) << c.name << " " << key;
      EXPECT_GE(entry->get_allocated_height(), 48) << c.name << " " << key;
    }
    if (std::string(c.name) == "three pictures") {
      auto* all = shown.entry("bubble-download-all");
      EXPECT_EQ(all->get_accessible()->get_name(), "Tải tất cả (3)");
    }
    saveScreenshot(window, std::string("message-menu-") + c.name);
    // `open` builds the new menu before it releases the old one, so the old one is dropped here
    // first.
    menu.reset();
  }
}

TEST_F(MessageContextMenuTest, AChosenEntryAnswersOnceTheMenuHasClosed) {
  MessageContextMenu& shown = open(incomingBotText());
  auto* remember = dynamic_cast<Gtk::ToggleButton*>(shown.entry("bubble-remember"));
  ASSERT_NE(remember, nullptr) << "a check entry";
  EXPECT_FALSE(remember->get_active());
  click(*shown.entry("bubble-copy"));
  // The menu counts as closed right after the click, before the wait that lets the answer arrive.
  EXPECT_FALSE(shown.isOpen());
  settleTurns();
  // The answer is the entry's key without its "bubble-" prefix.
  EXPECT_EQ(chosen, std::vector<std::string>{"copy"});
  EXPECT_EQ(upWhenChosen, std::vector<bool>{false}) << "nothing runs while the menu is still up";
  EXPECT_FALSE(shown.get_visible());
}

TEST_F(MessageContextMenuTest, ARowThatGoesAwayRunsNothing) {
  MessageContextMenu& shown = open(incomingBotText());
  shown.entry("bubble-delete")->clicked();
  // The press has already happened, so its pending answer has to go with the menu.
  menu.reset();  // the row and its menu left the screen before the action's turn
  settleTurns();
  EXPECT_TRUE(chosen.empty());
}

// Deletions of other messages or chats leave the menu open; one of its own messages deleted (by id or
// by an up-to id), or its chat gone, closes it with no answer.
TEST_F(MessageContextMenuTest, ClosesByItselfWhenItsMessagesGo) {
  struct Case {
    const char* name;
    nlohmann::json frame;
    bool closes;
  };
  // The menu holds 11 and 12. A clearing up to 10 reaches neither; one up to 11 includes 11 and
  // closes the menu although 12 remains. Id 11 in chat `bot + 1` is a different message.
  const std::vector<Case> cases = {
      {"another message", {{"type", "messages_deleted"}, {"bot_id", bot}, {"ids", {99}}}, false},
      {"the same ids in another chat", {{"type", "messages_deleted"}, {"bot_id", bot + 1}, {"ids", {11}}}, false},
      {"a clearing below its messages", {{"type", "chat_cleared"}, {"bot_id", bot}, {"upto", 10}}, false},
      {"one of its messages", {{"type", "message_deleted"}, {"bot_id", bot}, {"id", 12}}, true},
      {"a clearing up to one of them", {{"type", "chat_cleared"}, {"bot_id", bot}, {"upto", 11}}, true},
  };
  for (const Case& c : cases) {
    MessageContextMenu& shown = open(incomingBotText());
    // The frame goes to the state, not to the menu, which has to notice the change by itself.
    state->events().onEvent(c.frame, "");
    settleTurns();
    EXPECT_EQ(shown.isOpen(), !c.closes) << c.name;
    EXPECT_EQ(shown.get_visible(), !c.closes) << c.name;
    menu.reset();
  }
  // `chosen` is not emptied between cases, so this covers all of them.
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
}  // namespace plimo::testing
