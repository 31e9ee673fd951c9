// Views built again from the application's state, in a real window over a real state against the
// service double: the folder strip's tabs as folders come, change and go, a tab's open menu as its
// entries change, and the sheet of all folders as the state changes under it. What a rebuild takes out is destroyed by the next idle turn, and a tab that
// goes with its folder takes its menu's anchor with it before the menu's controller goes.

#include <gtest/gtest.h>

#include "app/screens/home/folder_sheet.h"
#include "app/screens/home/folder_tab_strip.h"
#include "app/state/folders/folders_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "tests/support/gtk/left_behind.h"

namespace plimo::testing {
namespace {

class RebuiltStateViewsTest : public HomeListTest {
 protected:
  // Anna with one bot chat, in every folder titled `titles`; the bot section shown.
  void foldersTitled(const std::vector<std::string>& titles) {
    window.set_default_size(640, 640);
    bot = botsWithChats({"bot"}).front();
    signInLive();
    for (const std::string& title : titles) folders.push_back(makeFolder(title, {bot}));
    showSection(HomeTab::bot);
    ASSERT_NE(section->strip(), nullptr);
    idle();
  }
  FolderTabStrip& strip() { return *section->strip(); }
  // The content of the open menu that holds the entry keyed `key`: what the strip fills again.
  Gtk::Widget* menuHolding(const std::string& key) {
    Gtk::Widget* at = findKey(host.get(), key);
    while (at != nullptr && at->get_parent() != nullptr && at->get_parent()->get_name() != "menu-card") {
      at = at->get_parent();
    }
    return at != nullptr && at->get_parent() != nullptr ? at : nullptr;
  }

  int64_t bot = 0;
  std::vector<int64_t> folders;
};

TEST_F(RebuiltStateViewsTest, TheStripsOldTabsAreDestroyedAsFoldersComeChangeAndGo) {
  foldersTitled({"Một", "Hai", "Ba"});
  ASSERT_NE(strip().tabWidget(folders[1]), nullptr);
  // A tab whose menu was opened once: its anchor names the menu's controller.
  strip().openMenu(folders[1]);
  idle();
  guard.closeAll();
  idle();
  LeftBehind left(strip());
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"a folder made", [&] { folders.push_back(makeFolder("Bốn", {bot})); }},
      {"a folder renamed",
       [&] {
         ASSERT_TRUE(run(state->folderState().saveFolder(folders[0], {bot}, "", {bot}, "Một nữa"))->get());
       }},
      {"the folder with the opened menu deleted", [&] { ASSERT_TRUE(run(state->folderState().deleteFolder(folders[1]))->get()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = left.destroyed();
    left.note();
    step.change();
    idle();
    EXPECT_EQ(left.strays(), 0u) << "tabs taken out but kept alive";
    EXPECT_GT(left.destroyed(), before) << "no old tab was destroyed";
  }
  EXPECT_EQ(strip().tabWidget(folders[1]), nullptr);
  ASSERT_NE(strip().tabWidget(folders[0]), nullptr);
  // The folder's menu opens afresh on the tab built after its old one went.
  strip().openMenu(folders[0]);
  idle();
  EXPECT_TRUE(shown(findKey(host.get(), "folder-menu-mute")));
  picture("rebuilt_folder_strip_menu");
}

TEST_F(RebuiltStateViewsTest, AnOpenTabMenuFilledAgainDestroysItsOldEntries) {
  foldersTitled({"Một", "Hai"});
  strip().openMenu(folders[0]);
  idle();
  Gtk::Widget* menu = menuHolding("folder-menu-mute");
  ASSERT_NE(menu, nullptr);
  LeftBehind left(*menu);
  for (bool mute : {true, false, true}) {
    SCOPED_TRACE(mute ? "muted" : "unmuted");
    const size_t before = left.destroyed();
    left.note();
    runStep(state->folderState().muteFolder(folders[0], mute))->get();
    ASSERT_TRUE(pump([&] { return state->folderState().folderAllMuted(folders[0]) == mute; }));
    idle();
    EXPECT_EQ(left.strays(), 0u) << "entries taken out but kept alive";
    EXPECT_GT(left.destroyed(), before) << "no old entry was destroyed";
  }
  picture("rebuilt_folder_tab_menu");
}

TEST_F(RebuiltStateViewsTest, TheOpenFolderSheetDestroysTheRowsItListedBefore) {
  foldersTitled({"Một", "Hai"});
  strip().moreButton().clicked();
  idle();
  FolderSheet* sheet = strip().sheet();
  ASSERT_NE(sheet, nullptr);
  LeftBehind left(*sheet);
  for (const char* title : {"Ba", "Bốn"}) {
    SCOPED_TRACE(title);
    const size_t before = left.destroyed();
    left.note();
    const int64_t made = makeFolder(title, {bot});
    ASSERT_TRUE(pump([&] { return sheet->rowOf(made) != nullptr; }));
    idle();
    EXPECT_EQ(left.strays(), 0u) << "rows taken out but kept alive";
    EXPECT_GT(left.destroyed(), before) << "no old row was destroyed";
  }
  picture("rebuilt_folder_sheet");
}

}  // namespace
}  // namespace plimo::testing
