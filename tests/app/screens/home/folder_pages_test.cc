// The folder pages of the narrow layout with the folder strip above them, in a real window over a
// real state against the service double: the strip follows the page (also halfway through a swipe),
// a jump over several pages slides only the last one, a swipe moves one page and never from the
// window's edges, an empty folder shows its view, adding the folder's own chats writes nothing, and
// a re-tap scrolls up or moves on to the next folder with unread messages.

#include <gtest/gtest.h>

#include "app/screens/home/folder_pages.h"
#include "app/screens/home/folder_tab_strip.h"
#include "app/state/folders/folders_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_list_fixture.h"

namespace plimo::testing {
namespace {

class FolderPagesTest : public HomeListTest {
 protected:
  // Three bots, a folder for each of them, and the bot section shown on all chats.
  void threeFolders(std::vector<std::string> more = {}) {
    std::vector<std::string> names = {"alpha", "beta", "gamma"};
    names.insert(names.end(), more.begin(), more.end());
    bots = botsWithChats(names);
    signInLive();
    folders = {makeFolder("Một", {bots[0]}), makeFolder("Hai", {bots[1]}), makeFolder("Ba", {bots[2]})};
    showSection(HomeTab::bot);
  }
  Gtk::Button& tab(std::optional<int64_t> folder) {
    Gtk::Button* found = section->strip()->tabOf(folder);
    EXPECT_NE(found, nullptr);
    return *found;
  }
  TabBox boxOf(std::optional<int64_t> folder) {
    Gtk::Button& button = tab(folder);
    int x = 0, y = 0;
    button.translate_coordinates(*button.get_parent(), 0, 0, x, y);
    return TabBox{double(x), double(y), double(button.get_allocated_width()), double(button.get_allocated_height())};
  }

  std::vector<int64_t> bots;
  std::vector<int64_t> folders;
};

TEST_F(FolderPagesTest, TheStripFollowsThePageAlsoHalfwayThroughASwipe) {
  threeFolders();
  ASSERT_TRUE(section->paged());
  ASSERT_NE(section->strip(), nullptr);
  FolderPages& pages = *section->pages();
  EXPECT_EQ(pages.count(), 4);
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 0);
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(0), 1);
  picture("home_list_strip_all_vi");

  // A click with the mouse on the tab's name, as a person selects a folder.
  Gtk::Widget* name = findWidget(tab(folders[0]), [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w); });
  ASSERT_NE(name, nullptr);
  auto [x, y] = middleOf(*name);
  pointerTo(x, y);
  pointerButton(true);
  pointerButton(false);
  ASSERT_TRUE(pump([&] { return state->sections().selectedFolder() == folders[0]; })) << "the click selected no folder";
  EXPECT_EQ(state->sections().selectedFolder(), folders[0]);
  idle();
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 1);
  EXPECT_EQ(section->shownPage()->chatIds(), std::vector<int64_t>{bots[0]});
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(1), 1);
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(0), 0);
  EXPECT_EQ(section->strip()->thumb(), boxOf(folders[0]));
  picture("home_list_strip_folder_vi");

  // Halfway to the next page: both labels half selected, the thumb between the two tabs.
  pages.dragBy(-pages.get_allocated_width() / 2.0);
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 1.5);
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(1), 0.5);
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(2), 0.5);
  const TabBox from = boxOf(folders[0]);
  const TabBox to = boxOf(folders[1]);
  const TabBox thumb = section->strip()->thumb().value();
  EXPECT_DOUBLE_EQ(thumb.x, (from.x + to.x) / 2);
  EXPECT_DOUBLE_EQ(thumb.width, (from.width + to.width) / 2);
  picture("home_list_strip_halfway_vi");
}

TEST_F(FolderPagesTest, AJumpOverSeveralPagesSlidesOnlyTheLastPage) {
  threeFolders();
  FolderPages& pages = *section->pages();
  state->folderState().selectFolder(folders[2]);
  idle();
  ASSERT_EQ(pages.slideTarget(), 3);
  const double started = pages.page().value();
  EXPECT_GE(started, 2);
  EXPECT_LT(started, 3);
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 3);
  EXPECT_EQ(pages.slideTarget(), std::nullopt);
  EXPECT_DOUBLE_EQ(section->strip()->labelWeight(3), 1);
}

TEST_F(FolderPagesTest, TheStripBringsASelectedTabOffScreenToItsMiddleAndTurnsOnTheWheel) {
  bots = botsWithChats({"alpha"});
  signInLive();
  for (int i = 0; i < 8; ++i) folders.push_back(makeFolder("Thư mục số " + std::to_string(i + 1), {bots[0]}));
  showSection(HomeTab::bot);
  FolderTabStrip& strip = *section->strip();
  auto scroll = strip.scroller().get_hadjustment();
  ASSERT_GT(scroll->get_upper(), scroll->get_page_size()) << "the tabs fit: nothing to bring into view";
  EXPECT_EQ(scroll->get_value(), 0);

  state->folderState().selectFolder(folders[5]);
  idle();
  frames(FolderTabStrip::kCentring + std::chrono::milliseconds(40));
  Gtk::Button& tab = *strip.tabOf(folders[5]);
  int x = 0, y = 0;
  tab.translate_coordinates(strip.scroller(), 0, 0, x, y);
  const double middle = x + tab.get_allocated_width() / 2.0;
  EXPECT_NEAR(middle, strip.scroller().get_allocated_width() / 2.0, 1.0);
  picture("home_list_strip_centred_vi");

  // A vertical wheel turn moves the strip sideways, never past its end.
  const double before = scroll->get_value();
  GdkEvent* wheel = gdk_event_new(GDK_SCROLL);
  wheel->scroll.window = GDK_WINDOW(g_object_ref(strip.scroller().get_window()->gobj()));
  wheel->scroll.direction = GDK_SCROLL_DOWN;
  wheel->scroll.send_event = TRUE;
  gdk_event_set_device(wheel, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  for (int turn = 0; turn < 40; ++turn) gtk_widget_event(GTK_WIDGET(strip.scroller().gobj()), wheel);
  gdk_event_free(wheel);
  EXPECT_GT(scroll->get_value(), before);
  EXPECT_DOUBLE_EQ(scroll->get_value(), scroll->get_upper() - scroll->get_page_size());
}

TEST_F(FolderPagesTest, ASwipeMovesOnePageAndNeverFromTheWindowsEdge) {
  threeFolders();
  FolderPages& pages = *section->pages();
  const int y = 300;
  // From the edge: the pages stay.
  mouseDrag(8, y, 300, y);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 0);
  // A quick swipe to the left, however long, moves one page on.
  mouseDrag(390, y, 30, y);
  EXPECT_EQ(state->sections().selectedFolder(), folders[0]);
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 1);
  // The swipe opened no chat.
  std::vector<int64_t> opened;
  section->signal_open_chat().connect([&](int64_t chat) { opened.push_back(chat); });
  // Over the first tile, below the search field and the strip.
  mouseDrag(60, y - 170, 380, y - 170);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
}

TEST_F(FolderPagesTest, TheWideLayoutShowsTheSelectedFoldersPageAloneWithoutStripOrSwipes) {
  threeFolders();
  section->setWide(true);
  idle();
  EXPECT_FALSE(section->paged());
  EXPECT_FALSE(shown(section->strip()));
  EXPECT_EQ(section->shownPage()->chatIds().size(), 3u);
  state->folderState().selectFolder(folders[1]);
  idle();
  EXPECT_EQ(section->shownPage()->chatIds(), std::vector<int64_t>{bots[1]});
  mouseDrag(390, 300, 30, 300);
  EXPECT_EQ(state->sections().selectedFolder(), folders[1]);
  section->setWide(false);
  idle();
  EXPECT_TRUE(section->paged());
  EXPECT_TRUE(shown(section->strip()));
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_DOUBLE_EQ(section->pages()->page().value_or(-1), 2);
}

TEST_F(FolderPagesTest, AnEmptyFolderShowsItsViewAndItsButtons) {
  bots = botsWithChats({"alpha"});
  signInLive();
  const int64_t empty = makeFolder("Để sau", {});
  showSection(HomeTab::bot);
  state->folderState().selectFolder(empty);
  idle();
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  FolderPage* page = section->shownPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->list(), nullptr);
  auto* title = dynamic_cast<Gtk::Label*>(findKey(page, "folder-empty-title"));
  ASSERT_TRUE(shown(title));
  EXPECT_EQ(std::string(title->get_text()), "Thư mục “Để sau” chưa có chat");
  std::vector<int64_t> edited;
  section->signal_edit_folder().connect([&](int64_t id) { edited.push_back(id); });
  dynamic_cast<Gtk::Button*>(findKey(page, "folder-empty-edit"))->clicked();
  EXPECT_EQ(edited, std::vector<int64_t>{empty});
  EXPECT_TRUE(shown(findKey(page, "folder-empty-add")));
  picture("home_list_empty_folder_vi");
}

TEST_F(FolderPagesTest, AddingChatsWritesOnlyAChoiceThatDiffersFromTheFolder) {
  bots = botsWithChats({"alpha", "beta"});
  signInLive();
  const int64_t folder = makeFolder("Một", {bots[0]});
  showSection(HomeTab::bot);
  const std::string path = "/api/v1/folders/" + std::to_string(folder);
  std::vector<int64_t> answer = {bots[0]};
  section->setChatPicker([&](std::vector<int64_t>) -> async::Task<std::optional<std::vector<int64_t>>> {
    co_return answer;
  });
  runStep(section->addToFolder(folder));
  EXPECT_EQ(service.requestsTo("PUT", path).size(), 0u);
  answer = {bots[0], bots[1]};
  runStep(section->addToFolder(folder));
  EXPECT_EQ(service.requestsTo("PUT", path).size(), 1u);
  EXPECT_EQ(state->folderState().folderById(folder)->chats, (std::vector<int64_t>{bots[0], bots[1]}));
}

TEST_F(FolderPagesTest, AReTapScrollsUpFirstThenMovesOnToTheNextFolderWithUnread) {
  window.set_default_size(420, 320);
  threeFolders({"delta", "epsilon", "zeta", "eta", "theta"});
  runStep(state->sections().readAll(bots[1]));
  FolderPage* all = section->shownPage();
  ASSERT_NE(all->list(), nullptr);
  all->list()->layoutNow();
  all->list()->setOffset(40);
  ASSERT_GT(all->list()->offset(), 0);
  section->toTopOrNext();
  EXPECT_GT(all->list()->offset(), 0) << "the list slides up, it does not jump";
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_EQ(all->list()->offset(), 0);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  section->toTopOrNext();
  EXPECT_EQ(state->sections().selectedFolder(), folders[0]);
  // "Hai" has nothing unread: the next stop is "Ba", then all chats again.
  section->toTopOrNext();
  EXPECT_EQ(state->sections().selectedFolder(), folders[2]);
  section->toTopOrNext();
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
}

}  // namespace
}  // namespace plimo::testing
