// The folder pages of the narrow layout with the folder strip above them, in a real window over a
// real state against the service double: the strip follows the page (also halfway through a swipe),
// a jump over several pages slides only the last one, a swipe moves one page and never from the
// window's edges, an empty folder shows its view, adding the folder's own chats writes nothing, and
// a re-tap scrolls up or moves on to the next folder with unread messages.

#include <gtest/gtest.h>

#include "app/screens/home/folder_pages.h"
#include "app/screens/home/folder_tab_strip.h"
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

  tab(folders[0]).clicked();
  EXPECT_EQ(state->selectedFolder(), folders[0]);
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
  state->selectFolder(folders[2]);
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

TEST_F(FolderPagesTest, ASwipeMovesOnePageAndNeverFromTheWindowsEdge) {
  threeFolders();
  FolderPages& pages = *section->pages();
  const int y = 300;
  // From the edge: the pages stay.
  mouseDrag(8, y, 300, y);
  EXPECT_EQ(state->selectedFolder(), std::nullopt);
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 0);
  // A quick swipe to the left, however long, moves one page on.
  mouseDrag(390, y, 30, y);
  EXPECT_EQ(state->selectedFolder(), folders[0]);
  frames(FolderPages::kSlide + std::chrono::milliseconds(40));
  EXPECT_DOUBLE_EQ(pages.page().value_or(-1), 1);
  // The swipe opened no chat.
  std::vector<int64_t> opened;
  section->signal_open_chat().connect([&](int64_t chat) { opened.push_back(chat); });
  mouseDrag(60, y - 230, 380, y - 230);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(state->selectedFolder(), std::nullopt);
}

TEST_F(FolderPagesTest, AnEmptyFolderShowsItsViewAndItsButtons) {
  bots = botsWithChats({"alpha"});
  signInLive();
  const int64_t empty = makeFolder("Để sau", {});
  showSection(HomeTab::bot);
  state->selectFolder(empty);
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
  EXPECT_EQ(state->folderById(folder)->chats, (std::vector<int64_t>{bots[0], bots[1]}));
}

TEST_F(FolderPagesTest, AReTapScrollsUpFirstThenMovesOnToTheNextFolderWithUnread) {
  window.set_default_size(420, 320);
  threeFolders({"delta", "epsilon", "zeta", "eta", "theta"});
  runStep(state->readAll(bots[1]));
  FolderPage* all = section->shownPage();
  ASSERT_NE(all->list(), nullptr);
  all->list()->layoutNow();
  all->list()->setOffset(40);
  ASSERT_GT(all->list()->offset(), 0);
  section->toTopOrNext();
  EXPECT_EQ(all->list()->offset(), 0);
  EXPECT_EQ(state->selectedFolder(), std::nullopt);
  section->toTopOrNext();
  EXPECT_EQ(state->selectedFolder(), folders[0]);
  // "Hai" has nothing unread: the next stop is "Ba", then all chats again.
  section->toTopOrNext();
  EXPECT_EQ(state->selectedFolder(), folders[2]);
  section->toTopOrNext();
  EXPECT_EQ(state->selectedFolder(), std::nullopt);
}

}  // namespace
}  // namespace plimo::testing
