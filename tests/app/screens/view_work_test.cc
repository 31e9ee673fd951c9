// Work a view hands to the state outlives the view and ends with the state: the home tile menu's
// entries and the folder tab menu's, over a real state against the service double, each request
// held at the double while the menu (and then the state) goes. Built and run under the address
// sanitizer, where a step that resumed into the freed state is reported.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/screens/home/chat_tile.h"
#include "app/screens/home/folder_tab_strip.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "tests/app/screens/home/home_list_fixture.h"

namespace plimo::testing {
namespace {

class ViewWorkTest : public HomeListTest {
 protected:
  ~ViewWorkTest() override { dropViews(); }

  // One menu entry and the request it sends.
  struct Entry {
    std::string name;
    // Opens the menu that holds the entry.
    std::function<void(ViewWorkTest&)> open;
    // Pressed in turn: the entry that shows a sub-menu (if any), then the entry itself.
    std::vector<std::string> keys;
    std::string method;
    std::string path;
  };

  // Quiet bots with a chat each; the second bot's chat is filed in a folder.
  void signInWithFolder() {
    bots = botsWithChats({"alpha", "beta"});
    signInLive();
    folder = makeFolder("Công việc", {bots[1]});
    showSection(HomeTab::bot);
  }

  std::vector<Entry> entries() const {
    const int64_t chat = bots[0];
    const int64_t filed = bots[1];
    const int64_t into = folder;
    auto tileMenu = [chat](ViewWorkTest& t) { t.tile(chat)->openMenu(); };
    auto tabMenu = [into](ViewWorkTest& t) { t.section->strip()->openMenu(into); };
    const std::string prefs = "/api/v1/prefs/chats/";
    return {
        {"tile: pin", tileMenu, {"menu-pin"}, "PUT", prefs + std::to_string(chat)},
        {"tile: mute", tileMenu, {"menu-mute", "menu-mute-always"}, "PUT", prefs + std::to_string(chat)},
        {"tile: read all", tileMenu, {"menu-read-all"}, "POST", "/api/v1/chats/*/read"},
        {"tile: file into a folder", tileMenu, {"menu-add-to-folder", "menu-folder-" + std::to_string(into)}, "PUT",
         "/api/v1/folders/*"},
        {"folder tab: read", tabMenu, {"folder-menu-read"}, "POST", "/api/v1/chats/*/read"},
        {"folder tab: mute", tabMenu, {"folder-menu-mute"}, "PUT", prefs + std::to_string(filed)},
    };
  }

  // Opens the entry's menu and presses it; true once its request waits at the double.
  bool press(const Entry& entry) {
    entry.open(*this);
    idle();
    for (const std::string& key : entry.keys) {
      auto* button = dynamic_cast<Gtk::Button*>(findKey(host.get(), key));
      EXPECT_TRUE(shown(button) && button->is_sensitive()) << key;
      if (button == nullptr) return false;
      button->clicked();
      idle();
    }
    return pump([&] { return !service.held().empty(); });
  }

  // The list goes (its menus with it), as when the window closes.
  void dropViews() {
    guard.closeAll();
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    section.reset();
  }

  void hold(const std::string& method, const std::string& path) {
    Rule rule;
    rule.method = method;
    rule.path = path;
    rule.hold = true;
    service.addRule(rule);
  }

  // The list goes, then the state, with the request unanswered; the answer comes to nobody.
  void dropViewsThenState() {
    dropViews();
    state.reset();
    service.release();
    scope.settle(20);
    idle();
  }

  std::vector<int64_t> bots;
  int64_t folder = 0;
};

class ViewWorkGoneTest : public ViewWorkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ViewWorkGoneTest, MenuWorkEndsWithTheStateWhenTheMenuAndTheStateGoDuringItsWait) {
  signInWithFolder();
  const Entry entry = entries().at(GetParam());
  SCOPED_TRACE(entry.name);
  hold(entry.method, entry.path);
  ASSERT_TRUE(press(entry)) << "the request never left";
  dropViewsThenState();
}

// The entries whose work resumed into the freed state when the menu started it on its own.
INSTANTIATE_TEST_SUITE_P(Entries, ViewWorkGoneTest, ::testing::Values(0, 1, 2, 4));

TEST_F(ViewWorkTest, MenuWorkLandsWhileTheStateLives) {
  signInWithFolder();
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    hold(entry.method, entry.path);
    ASSERT_TRUE(press(entry)) << "the request never left";
    // The list goes meanwhile: the answer still lands.
    dropViews();
    EXPECT_EQ(service.release(), 1);
    ASSERT_TRUE(pump([&] { return service.held().empty() && state->api().runningRequests() == 0; }));
    service.clearRules();
    showSection(HomeTab::bot);
  }
  const int64_t chat = bots[0];
  EXPECT_TRUE(state->sections().isPinned(chat));
  EXPECT_EQ(state->accountPrefs().chatPref(chat).mute, "always");
  EXPECT_EQ(state->accountPrefs().chatPref(bots[1]).mute, "always") << "the folder's mute was dropped";
  for (const int64_t read : bots) EXPECT_EQ(state->chatsState().unreadCounts().count(read) ? state->chatsState().unreadCounts().at(read) : 0, 0);
  const ChatFolder* filed = state->folderState().folderById(folder);
  ASSERT_NE(filed, nullptr);
  EXPECT_NE(std::find(filed->chats.begin(), filed->chats.end(), chat), filed->chats.end());
  ASSERT_NE(tile(chat), nullptr);
  EXPECT_TRUE(tile(chat)->marks().pin);
}

}  // namespace
}  // namespace plimo::testing
