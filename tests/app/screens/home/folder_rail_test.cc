// The folder rail of the wide layout in a real window over a real state against the service double:
// dragging a folder along the rail reorders the section's folders and saves once per drop (on itself
// nothing moves), taps select folders and sections, the calls section shows no folders, and a right
// click opens the folder's menu, or on a section that shows folders the menu that edits them.

#include <gtest/gtest.h>

#include "app/controls/unread_badge.h"
#include "app/screens/home/folder_rail.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_list_fixture.h"

namespace plimo::testing {
namespace {

TEST(FolderRailRulesTest, ADropPutsTheFolderBeforeItsTarget) {
  const std::vector<int64_t> ids = {1, 2, 3};
  EXPECT_EQ(dropBefore(ids, 3, 1), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_EQ(dropBefore(ids, 1, std::nullopt), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(dropBefore(ids, 1, 3), (std::vector<int64_t>{2, 1, 3}));
  EXPECT_EQ(dropBefore(ids, 2, 99), (std::vector<int64_t>{1, 3, 2}));
  EXPECT_EQ(dropBefore(ids, 2, 3), ids);
}

TEST(FolderRailRulesTest, AWholeTitleShowsBesideTheItemAndInsideTheWindow) {
  const Gdk::Rectangle item(4, 100, 68, 60);
  const Gdk::Rectangle middle = besideRail(item, 120, 30, 600);
  EXPECT_EQ(middle.get_x(), 4 + 68 + 12);
  EXPECT_EQ(middle.get_y(), 130 - 15);
  EXPECT_EQ(besideRail(Gdk::Rectangle(4, 0, 68, 20), 120, 60, 600).get_y(), 4);
  EXPECT_EQ(besideRail(Gdk::Rectangle(4, 580, 68, 20), 120, 60, 600).get_y(), 600 - 60 - 4);
  EXPECT_EQ(besideRail(item, 120, 60, 40).get_y(), 4);
}

class FolderRailTest : public HomeListTest {
 protected:
  ~FolderRailTest() override {
    guard.closeAll();
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    if (rail) besides.remove(*rail);
    rail.reset();
  }
  // Three bots each in a folder of its own, the bot section shown, the rail in a window.
  void threeFolders() {
    bots = botsWithChats({"alpha", "beta", "gamma"});
    signInLive();
    folders = {makeFolder("Một", {bots[0]}, "🚀"), makeFolder("Hai", {bots[1]}),
               makeFolder("Thư mục dài quá", {bots[2]})};
    state->sections().selectTab(HomeTab::bot);
    // Room beside the rail for its menus, as the section column gives it.
    window.set_default_size(320, 640);
    rail = std::make_unique<FolderRail>(*state, &guard);
    besides.pack_start(*rail, Gtk::PACK_SHRINK);
    show(besides);
  }
  size_t orderWrites() { return service.requestsTo("PUT", "/api/v1/folders/order").size(); }
  // Holds `folder` and glides it to (the window's) `toY`; `release` drops it.
  void dragFolder(int64_t folder, int toY, bool release = true) {
    auto [x, y] = middleOf(*rail->itemOf(folder));
    pointerTo(x, y);
    pointerButton(true);
    pointerGlide(x, y, x, toY);
    if (release) {
      pointerButton(false);
      idle();
    }
  }

  Gtk::Box besides;
  std::unique_ptr<FolderRail> rail;
  std::vector<int64_t> bots;
  std::vector<int64_t> folders;
};

TEST_F(FolderRailTest, DraggingAFolderReordersTheSectionsFoldersAndSavesOncePerDrop) {
  threeFolders();
  ASSERT_EQ(rail->shownFolders(), folders);
  picture("home_list_rail_vi");
  const size_t before = orderWrites();

  // The third onto the first: it goes first.
  auto [firstX, firstY] = middleOf(*rail->itemOf(folders[0]));
  dragFolder(folders[2], firstY - 10, false);
  EXPECT_TRUE(shown(findKey(rail.get(), "folder-rail-drop-line")));
  Gtk::Widget* lifted = findKey(host.get(), "folder-rail-lifted");
  ASSERT_TRUE(shown(lifted));
  EXPECT_TRUE(host->holds(*lifted));
  picture("home_list_rail_dragging_vi");
  pointerButton(false);
  EXPECT_FALSE(host->holds(*lifted));
  const std::vector<int64_t> first = {folders[2], folders[0], folders[1]};
  ASSERT_TRUE(pump([&] { return rail->shownFolders() == first; }));
  ASSERT_TRUE(pump([&] { return orderWrites() == before + 1; }));
  idle();
  EXPECT_EQ(orderWrites(), before + 1);

  // The first onto the end target: it goes last.
  auto [endX, endY] = middleOf(rail->endTarget());
  dragFolder(folders[2], endY);
  const std::vector<int64_t> second = {folders[0], folders[1], folders[2]};
  ASSERT_TRUE(pump([&] { return rail->shownFolders() == second; }));
  ASSERT_TRUE(pump([&] { return orderWrites() == before + 2; }));

  // Onto itself: nothing moves and nothing is written.
  auto [ownX, ownY] = middleOf(*rail->itemOf(folders[1]));
  dragFolder(folders[1], ownY + 4);
  idle();
  EXPECT_EQ(rail->shownFolders(), second);
  EXPECT_EQ(orderWrites(), before + 2);
}

TEST_F(FolderRailTest, TapsSelectAFolderAndTheCurrentSectionShowsAllItsChatsAgain) {
  threeFolders();
  dynamic_cast<Gtk::Button*>(rail->itemOf(folders[1]))->clicked();
  EXPECT_EQ(state->sections().selectedFolder(), folders[1]);
  idle();
  auto* current = dynamic_cast<Gtk::Button*>(findKey(rail.get(), "home-tab-bot"));
  ASSERT_NE(current, nullptr);
  current->clicked();
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  std::vector<HomeTab> asked;
  rail->signal_select_tab().connect([&](HomeTab tab) { asked.push_back(tab); });
  current->clicked();
  dynamic_cast<Gtk::Button*>(findKey(rail.get(), "home-tab-calls"))->clicked();
  EXPECT_EQ(asked, (std::vector<HomeTab>{HomeTab::bot, HomeTab::calls}));
  state->sections().selectTab(HomeTab::calls);
  idle();
  EXPECT_TRUE(rail->shownFolders().empty());
  EXPECT_FALSE(shown(findKey(rail.get(), "folder-rail-edit")));
  EXPECT_TRUE(shown(&rail->endTarget()));
}

// Typing marks, pins and a storage load leave the rail alone; a folder chat's new message and its
// mute reach the folder's badge.
TEST_F(FolderRailTest, OnlyTheChatsSectionsFoldersAndMutesWakeTheRail) {
  threeFolders();
  expectNoWakes(*state, unrelatedTo(bots[1]), {[&] { return rail->wakes(); }}, [&] { idle(); });
  const int64_t was = state->folderState().folderUnreadIn(HomeTab::bot, folders[1]).count;
  auto badge = [&] {
    return dynamic_cast<UnreadBadge*>(findKey(rail.get(), "folder-rail-unread-" + std::to_string(folders[1])));
  };
  post(bots[1], "tin mới");
  ASSERT_TRUE(pump([&] { return badge() != nullptr && badge()->get_visible() && badge()->count() == was + 1; }));
  EXPECT_FALSE(badge()->muted());
  runStep(state->sections().setMute(bots[1], "always"));
  EXPECT_TRUE(pump([&] { return badge()->muted(); }));
}

TEST_F(FolderRailTest, TheEditButtonShowsItsIconAndWordAndOpensTheFoldersPage) {
  threeFolders();
  int managed = 0;
  rail->signal_manage().connect([&] { ++managed; });
  auto* edit = dynamic_cast<Gtk::Button*>(findKey(rail.get(), "folder-rail-edit"));
  ASSERT_TRUE(shown(edit));
  // Shown later than the rail itself: its content must come along, or the button is an empty strip.
  ASSERT_NE(edit->get_child(), nullptr);
  EXPECT_TRUE(edit->get_child()->get_mapped());
  EXPECT_GE(edit->get_allocated_height(), 24 + 11) << "room for the 24 px icon and the word";
  edit->clicked();
  EXPECT_EQ(managed, 1);
}

TEST_F(FolderRailTest, ACutTitleShowsWholeBesideTheRailAfterThePointerRests) {
  threeFolders();
  Gtk::Widget& cut = *rail->itemOf(folders[2]);
  auto [x, y] = middleOf(cut);
  pointerTo(x, y);
  Gtk::Label* tip = &rail->tip();
  EXPECT_FALSE(host->holds(*tip));
  frames(FolderRail::kTipDelay + std::chrono::milliseconds(20));
  ASSERT_TRUE(host->holds(*tip));
  EXPECT_EQ(std::string(tip->get_text()), "Thư mục dài quá");
  int itemX = 0, itemY = 0, tipX = 0, tipY = 0;
  cut.translate_coordinates(*host, 0, 0, itemX, itemY);
  tip->translate_coordinates(*host, 0, 0, tipX, tipY);
  EXPECT_EQ(tipX, itemX + cut.get_allocated_width() + 12);
  picture("home_list_rail_tip_vi");
  // A title that fits has none.
  auto [fitX, fitY] = middleOf(*rail->itemOf(folders[1]));
  pointerTo(fitX, fitY);
  EXPECT_FALSE(host->holds(*tip));
  frames(FolderRail::kTipDelay + std::chrono::milliseconds(20));
  EXPECT_FALSE(host->holds(*tip));
}

TEST_F(FolderRailTest, ARightClickOpensTheFolderMenuUnlessAnotherMenuIsOpen) {
  threeFolders();
  std::vector<int64_t> edited;
  rail->signal_edit_folder().connect([&](int64_t id) { edited.push_back(id); });
  auto [x, y] = middleOf(*rail->itemOf(folders[0]));
  pointerTo(x, y);
  pointerButton(true, 3);
  pointerButton(false, 3);
  idle();
  ASSERT_TRUE(guard.menuOpen());
  picture("home_list_rail_menu_vi");
  auto* edit = dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-edit"));
  ASSERT_TRUE(shown(edit));
  {
    // The menu opens where the pointer is, not under the item.
    int ex = 0, ey = 0;
    edit->translate_coordinates(*host, 0, 0, ex, ey);
    EXPECT_GE(ex, x - 2);
    EXPECT_GE(ey, y - 2);
    EXPECT_LT(ey, y + 120);
  }
  edit->clicked();
  EXPECT_EQ(edited, std::vector<int64_t>{folders[0]});
  EXPECT_FALSE(guard.menuOpen());
  // A tap while a menu is open only closes it.
  frames(std::chrono::milliseconds(50));
  pointerButton(true, 3);
  pointerButton(false, 3);
  idle();
  ASSERT_TRUE(guard.menuOpen());
  dynamic_cast<Gtk::Button*>(rail->itemOf(folders[1]))->clicked();
  EXPECT_FALSE(guard.menuOpen());
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
}

TEST_F(FolderRailTest, ARightClickOnASectionThatShowsFoldersOffersToEditThem) {
  threeFolders();
  int managed = 0;
  rail->signal_manage().connect([&] { ++managed; });
  auto rightClick = [&](HomeTab tab) {
    auto [x, y] = middleOf(*findKey(rail.get(), "home-tab-" + std::string(homeTabName(tab))));
    pointerTo(x, y);
    pointerButton(true, 3);
    pointerButton(false, 3);
    idle();
  };
  // The folders are all of bots: only the Bot section shows any.
  struct Case {
    HomeTab tab;
    bool menu;
  };
  for (const Case& c : std::vector<Case>{{HomeTab::people, false}, {HomeTab::calls, false}, {HomeTab::bot, true}}) {
    SCOPED_TRACE(homeTabName(c.tab));
    rightClick(c.tab);
    EXPECT_EQ(guard.menuOpen(), c.menu);
    EXPECT_EQ(state->sections().tab(), HomeTab::bot) << "a right click switches no section";
  }
  picture("home_list_rail_section_menu_vi");
  auto* manage = dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-manage"));
  ASSERT_TRUE(shown(manage));
  EXPECT_EQ(manage->get_accessible()->get_name(), "Sửa thư mục chat");
  EXPECT_NE(findKey(rail.get(), "home-tab-anchor-bot"), nullptr);
  EXPECT_EQ(findKey(rail.get(), "home-tab-anchor-calls"), nullptr);
  manage->clicked();
  EXPECT_EQ(managed, 1);
  EXPECT_FALSE(guard.menuOpen());

  // With a folder's menu open, a right click on the section only closes that menu, and so does a tap.
  auto folderMenu = [&] {
    frames(std::chrono::milliseconds(50));
    auto [x, y] = middleOf(*rail->itemOf(folders[0]));
    pointerTo(x, y);
    pointerButton(true, 3);
    pointerButton(false, 3);
    idle();
  };
  folderMenu();
  ASSERT_TRUE(guard.menuOpen());
  rightClick(HomeTab::bot);
  EXPECT_FALSE(guard.menuOpen());
  EXPECT_FALSE(shown(findKey(host.get(), "folder-menu-manage")));
  folderMenu();
  ASSERT_TRUE(guard.menuOpen());
  dynamic_cast<Gtk::Button*>(findKey(rail.get(), "home-tab-people"))->clicked();
  EXPECT_FALSE(guard.menuOpen());
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  EXPECT_EQ(managed, 1);
}

}  // namespace
}  // namespace plimo::testing
