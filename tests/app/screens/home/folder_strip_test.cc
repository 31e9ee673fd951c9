// The folder strip's tab menus, arrange mode, overflow chevron and folder sheet in a real window over
// a real state against the service double: arranging saves once at its end and only a changed
// order, a held tab is dragged along the strip and scrolls it near an end, a menu lifts its tab in a
// hole of the scrim, the chevron's dot tells of unread chats out of view, and the sheet selects.

#include <gtest/gtest.h>

#include <gtkmm/adjustment.h>

#include "app/screens/home/folder_sheet.h"
#include "app/screens/home/folder_tab_strip.h"
#include "app/state/folders/folders_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_list_fixture.h"

namespace toolkit {
// From toolkit/implicit_animation.h, whose Curve class collides with the motion's curve type.
void setAnimationsAllowed(Gtk::Widget& widget, bool allowed);
}  // namespace toolkit

namespace plimo::testing {
namespace {

class FolderStripTest : public HomeListTest {
 protected:
  // A failed check in the middle of a drag must not leave the button down for the next test.
  ~FolderStripTest() override { pointerButton(false); }
  // Bots with a chat each, a folder per bot titled `titles`, the bot section shown on all chats.
  void foldersTitled(const std::vector<std::string>& titles, int width = 420) {
    window.set_default_size(width, 640);
    std::vector<std::string> names;
    for (size_t i = 0; i < titles.size(); ++i) names.push_back("bot" + std::to_string(i));
    bots = botsWithChats(names);
    signInLive();
    for (size_t i = 0; i < titles.size(); ++i) folders.push_back(makeFolder(titles[i], {bots[i]}));
    showSection(HomeTab::bot);
    ASSERT_NE(section->strip(), nullptr);
    frames(std::chrono::milliseconds(32));
  }
  FolderTabStrip& strip() { return *section->strip(); }
  // A click of the mouse at the middle of `widget`.
  void clickWithPointer(Gtk::Widget& widget) {
    auto [x, y] = middleOf(widget);
    pointerTo(x, y);
    pointerButton(true);
    pointerButton(false);
    idle();
  }
  size_t orderWrites() { return service.requestsTo("PUT", "/api/v1/folders/order").size(); }
  std::vector<int64_t> shownOrder() {
    std::vector<int64_t> ids;
    for (const ChatFolder& folder : state->folderState().foldersShownIn(HomeTab::bot)) ids.push_back(folder.id);
    return ids;
  }
  // Through the "all" tab's menu, as a person starts it.
  void startArranging() {
    strip().openMenu(std::nullopt);
    idle();
    auto* entry = dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-arrange"));
    ASSERT_TRUE(shown(entry));
    entry->clicked();
    ASSERT_TRUE(pump([&] { return strip().arranging(); }));
    idle();
  }
  // Presses on `folder`'s tab, holds past the hold time, glides to `toX` (the window's) and, when
  // asked, lets go.
  void holdAndDrag(int64_t folder, int toX, bool release = true) {
    auto [x, y] = middleOf(*strip().tabWidget(folder));
    pointerTo(x, y);
    pointerButton(true);
    frames(FolderTabStrip::kHold + std::chrono::milliseconds(20));
    // A loaded machine may hand the press over late: the hold goes on until the tab is lifted.
    auto lifted = [&] { return shown(findKey(host.get(), "folder-lifted")); };
    for (int frame = 0; frame < 120 && !lifted(); ++frame) frames(std::chrono::milliseconds(16));
    ASSERT_TRUE(lifted()) << "the held tab was not lifted";
    pointerGlide(x, y, toX, y);
    // GDK hands motion over on the next frame.
    idle();
    if (release) {
      pointerButton(false);
      idle();
    }
  }

  std::vector<int64_t> bots;
  std::vector<int64_t> folders;
};

TEST_F(FolderStripTest, ArrangingSavesOnceAtTheEndAndOnlyAChangedOrder) {
  // Wide enough for every tab and the end target.
  foldersTitled({"Một", "Hai", "Ba"}, 520);
  const std::vector<int64_t> start = folders;
  ASSERT_EQ(shownOrder(), start);
  const size_t before = orderWrites();

  startArranging();
  EXPECT_TRUE(shown(findKey(&strip(), "folder-arrange-done")));
  EXPECT_FALSE(shown(&strip().moreButton()));
  // The grab hand over the tabs only, never over the whole strip.
  EXPECT_EQ(gdk_window_get_cursor(strip().tabWidget(folders[0])->get_window()->gobj()), nullptr);
  ASSERT_TRUE(shown(findKey(host.get(), "folder-arrange-shield")));
  picture("home_list_strip_arranging_vi");
  // Asking again changes nothing.
  strip().arrange();
  EXPECT_EQ(strip().order(), start);

  // A quick press starts no drag and selects nothing.
  auto [x, y] = middleOf(*strip().tabWidget(folders[1]));
  pointerTo(x, y);
  pointerButton(true);
  frames(std::chrono::milliseconds(48));
  pointerButton(false);
  idle();
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_FALSE(strip().dropTarget());

  // The first onto the end target goes last; held over its own tab it shows no marker.
  auto [ownX, ownY] = middleOf(*strip().tabWidget(folders[0]));
  holdAndDrag(folders[0], ownX + 3, false);
  EXPECT_FALSE(strip().dropTarget()) << "its own tab takes no drop";
  EXPECT_TRUE(shown(findKey(host.get(), "folder-lifted")));
  auto [endX, endY] = middleOf(strip().endTarget());
  pointerGlide(ownX + 3, ownY, endX, endY);
  idle();
  ASSERT_EQ(strip().dropTarget(), std::optional<std::optional<int64_t>>(std::optional<int64_t>()));
  picture("home_list_strip_drop_end_vi");
  pointerButton(false);
  idle();
  EXPECT_FALSE(host->holds(*findKey(host.get(), "folder-lifted")));
  EXPECT_EQ(strip().order(), (std::vector<int64_t>{start[1], start[2], start[0]}));
  EXPECT_EQ(orderWrites(), before) << "nothing is saved before the end";
  // And back before the first: the order is as shown, so Done saves nothing.
  auto [firstX, firstY] = middleOf(*strip().tabWidget(start[1]));
  holdAndDrag(start[0], firstX - 6);
  EXPECT_EQ(strip().order(), start);
  dynamic_cast<Gtk::Button*>(findKey(&strip(), "folder-arrange-done"))->clicked();
  idle();
  EXPECT_FALSE(strip().arranging());
  EXPECT_FALSE(shown(findKey(host.get(), "folder-arrange-shield")));
  EXPECT_TRUE(shown(&strip().moreButton()));
  frames(std::chrono::milliseconds(100));
  EXPECT_EQ(orderWrites(), before);

  // The first onto the third tab goes just before it; a press on the chat list ends arrange mode,
  // saves once, and opens no chat.
  startArranging();
  int opened = 0;
  section->signal_open_chat().connect([&](int64_t) { ++opened; });
  auto [thirdX, thirdY] = middleOf(*strip().tabWidget(start[2]));
  holdAndDrag(start[0], thirdX - 6);
  const std::vector<int64_t> moved = {start[1], start[0], start[2]};
  EXPECT_EQ(strip().order(), moved);
  auto [listX, listY] = middleOf(*section->shownPage());
  pointerTo(listX, listY);
  pointerButton(true);
  pointerButton(false);
  idle();
  EXPECT_FALSE(strip().arranging());
  ASSERT_TRUE(pump([&] { return orderWrites() == before + 1; }));
  ASSERT_TRUE(pump([&] { return shownOrder() == moved; }));
  frames(std::chrono::milliseconds(100));
  EXPECT_EQ(orderWrites(), before + 1);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_EQ(opened, 0) << "the press only ended arrange mode";
  picture("home_list_strip_arranged_vi");
}

TEST_F(FolderStripTest, FoldersGoneWhileArrangingLeaveAndNewOnesWaitForTheEnd) {
  foldersTitled({"Một", "Hai", "Ba"}, 520);
  const size_t before = orderWrites();
  startArranging();
  ASSERT_TRUE(run(state->folderState().deleteFolder(folders[1]))->get());
  idle();
  EXPECT_EQ(strip().tabWidget(folders[1]), nullptr);
  const int64_t made = makeFolder("Bốn", {bots[1]});
  idle();
  EXPECT_EQ(strip().tabWidget(made), nullptr) << "shown only after arranging";
  dynamic_cast<Gtk::Button*>(findKey(&strip(), "folder-arrange-done"))->clicked();
  idle();
  EXPECT_NE(strip().tabWidget(made), nullptr);
  frames(std::chrono::milliseconds(100));
  EXPECT_EQ(orderWrites(), before) << "the folders left stand as they were shown";
  EXPECT_EQ(shownOrder(), (std::vector<int64_t>{folders[0], folders[2], made}));
}

TEST_F(FolderStripTest, WithReducedMotionTabsNeitherWobbleNorGrowGradually) {
  foldersTitled({"Một", "Hai"});
  struct Case {
    bool motion;
    bool turns;
  };
  for (const Case& c : std::vector<Case>{{true, true}, {false, false}}) {
    SCOPED_TRACE(c.motion);
    toolkit::setAnimationsAllowed(window, c.motion);
    strip().openMenu(folders[0]);
    idle();
    EXPECT_TRUE(guard.menuOpen());
    EXPECT_EQ(strip().heldIndex(), std::optional<size_t>(1));
    EXPECT_EQ(strip().tabScale(folders[0]) == FolderTabStrip::kLiftScale, !c.motion) << "at once without motion";
    guard.closeAll();
    frames(std::chrono::milliseconds(200));
    startArranging();
    frames(std::chrono::milliseconds(64));
    EXPECT_EQ(strip().wobbleTurn() != 0, c.turns);
    EXPECT_LE(std::abs(strip().wobbleTurn()), 0.004);
    dynamic_cast<Gtk::Button*>(findKey(&strip(), "folder-arrange-done"))->clicked();
    idle();
    EXPECT_EQ(strip().wobbleTurn(), 0) << "upright again";
    frames(std::chrono::milliseconds(50));
  }
}

TEST_F(FolderStripTest, AHeldTabNearAnEndScrollsTheStripUntilItMovesAway) {
  std::vector<std::string> titles;
  for (int i = 0; i < 8; ++i) titles.push_back("Thư mục số " + std::to_string(i + 1));
  foldersTitled(titles);
  startArranging();
  auto scroll = strip().scroller().get_hadjustment();
  ASSERT_GT(scroll->get_upper(), scroll->get_page_size()) << "the tabs fit: nothing to scroll";
  ASSERT_EQ(scroll->get_value(), 0);
  int rightX = 0, rightY = 0;
  strip().scroller().translate_coordinates(window, strip().scroller().get_allocated_width() - 20, 0, rightX, rightY);
  holdAndDrag(folders[0], rightX, false);
  ASSERT_TRUE(strip().edgeScrolling());
  const double from = scroll->get_value();
  frames(std::chrono::milliseconds(160));
  // 8 px every 16 ms (the frames' steps and the timer may be one tick apart).
  EXPECT_NEAR(scroll->get_value() - from, 80, 8);
  picture("home_list_strip_edge_scroll_vi");
  // Back in the middle it stops.
  auto [midX, midY] = middleOf(strip().scroller());
  pointerGlide(rightX, midY, midX, midY);
  idle();
  EXPECT_FALSE(strip().edgeScrolling());
  const double stopped = scroll->get_value();
  frames(std::chrono::milliseconds(100));
  EXPECT_EQ(scroll->get_value(), stopped);
  // Held at the end long enough, it stops at the end of the content.
  pointerGlide(midX, midY, rightX, midY);
  idle();
  frames(std::chrono::milliseconds(3000));
  EXPECT_EQ(scroll->get_value(), scroll->get_upper() - scroll->get_page_size());
  pointerButton(false);
  idle();
  EXPECT_FALSE(strip().edgeScrolling());
}

TEST_F(FolderStripTest, ATabMenuLiftsItsTabInAHoleOfTheScrimAndRunsItsEntries) {
  foldersTitled({"Một", "Hai", "Ba"});
  std::vector<int64_t> deleted;
  section->signal_delete_folder().connect([&](int64_t id) { deleted.push_back(id); });
  Gtk::Button& second = *strip().tabOf(folders[1]);
  auto [x, y] = middleOf(second);
  pointerTo(x, y);
  pointerButton(true, 3);
  pointerButton(false, 3);
  idle();
  ASSERT_TRUE(guard.menuOpen());
  EXPECT_EQ(strip().heldIndex(), std::optional<size_t>(2));
  ASSERT_TRUE(host->holds(strip().scrim()));
  // The hole clears the enlarged tab by 2 px on every side.
  const TabBox hole = strip().scrimHole().value();
  EXPECT_NEAR(hole.width, second.get_allocated_width() * FolderTabStrip::kLiftScale + 4, 0.01);
  EXPECT_NEAR(hole.height, second.get_allocated_height() * FolderTabStrip::kLiftScale + 4, 0.01);
  EXPECT_TRUE(second.get_style_context()->has_class("lifted"));
  // 6 % larger after 120 ms.
  EXPECT_LT(strip().tabScale(folders[1]), FolderTabStrip::kLiftScale);
  frames(FolderTabStrip::kLift + std::chrono::milliseconds(32));
  EXPECT_DOUBLE_EQ(strip().tabScale(folders[1]), FolderTabStrip::kLiftScale);
  const std::vector<std::string> keys = {"folder-menu-read",    "folder-menu-add",      "folder-menu-edit",
                                         "folder-menu-mute",    "folder-menu-arrange", "folder-menu-delete"};
  for (const std::string& key : keys) EXPECT_TRUE(shown(findKey(host.get(), key))) << key;
  {
    // A right click opens the menu where the pointer is (in the tab's middle), not under the tab.
    int ex = 0, ey = 0, tx = 0, ty = 0;
    findKey(host.get(), keys[0])->translate_coordinates(*host, 0, 0, ex, ey);
    second.translate_coordinates(*host, 0, 0, tx, ty);
    EXPECT_GE(ey, y - 2);
    EXPECT_LT(ey, ty + second.get_allocated_height()) << "the menu starts at the pointer, above the tab's bottom";
  }
  // The bot's greeting is unread: the entry offers to read it and shows the count.
  auto* read = dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-read"));
  EXPECT_TRUE(read->get_sensitive());
  EXPECT_TRUE(shown(findKey(host.get(), "folder-menu-read-count")));
  picture("home_list_strip_menu_vi");

  // A right click on another tab only closes the menu; the dimming leaves after the next frame.
  auto [otherX, otherY] = middleOf(*strip().tabOf(folders[0]));
  pointerTo(otherX, otherY);
  pointerButton(true, 3);
  pointerButton(false, 3);
  idle();
  EXPECT_FALSE(guard.menuOpen());
  EXPECT_EQ(strip().heldIndex(), std::nullopt);
  idle();
  EXPECT_FALSE(host->holds(strip().scrim()));
  EXPECT_FALSE(second.get_style_context()->has_class("lifted"));
  frames(FolderTabStrip::kLift + std::chrono::milliseconds(32));
  EXPECT_DOUBLE_EQ(strip().tabScale(folders[1]), 1);

  // Delete asks the list; mute mutes every chat of the folder.
  frames(std::chrono::milliseconds(50));
  strip().openMenu(folders[1]);
  idle();
  dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-delete"))->clicked();
  idle();
  EXPECT_EQ(deleted, std::vector<int64_t>{folders[1]});
  EXPECT_FALSE(guard.menuOpen());
  frames(std::chrono::milliseconds(50));
  strip().openMenu(folders[1]);
  idle();
  dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-mute"))->clicked();
  ASSERT_TRUE(pump([&] { return state->folderState().folderAllMuted(folders[1]); }));
  frames(std::chrono::milliseconds(50));
  strip().openMenu(folders[1]);
  idle();
  auto* unmute = dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-mute"));
  EXPECT_EQ(unmute->get_accessible()->get_name(), "Bật thông báo cả thư mục");
  // Marking read clears the folder's count.
  dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-read"))->clicked();
  ASSERT_TRUE(pump([&] { return state->folderState().folderUnreadIn(HomeTab::bot, folders[1]).count == 0; }));
  EXPECT_GT(state->folderState().folderUnreadIn(HomeTab::bot, folders[0]).count, 0) << "other folders keep theirs";
  // The "all" tab's marks every chat of the section read.
  frames(std::chrono::milliseconds(50));
  strip().openMenu(std::nullopt);
  idle();
  EXPECT_FALSE(shown(findKey(host.get(), "folder-menu-delete"))) << "the all tab deletes nothing";
  dynamic_cast<Gtk::Button*>(findKey(host.get(), "folder-menu-read"))->clicked();
  ASSERT_TRUE(pump([&] { return state->sections().tabUnread(state->sections().chatsInTab(HomeTab::bot)).count == 0; }));
}

// A tab offers its menu's entries that can run as accessibility actions after its own click, named
// with their labels; one run by a tool does what the entry does. Arranging tabs offer none.
TEST_F(FolderStripTest, ATabsMenuEntriesAreItsAccessibilityActions) {
  foldersTitled({"Một", "Hai"});
  std::vector<int64_t> deleted;
  section->signal_delete_folder().connect([&](int64_t id) { deleted.push_back(id); });
  auto names = [](Gtk::Widget& tab) {
    std::vector<std::string> out;
    AtkObject* accessible = gtk_widget_get_accessible(tab.gobj());
    if (!ATK_IS_ACTION(accessible)) return out;
    for (int i = 0; i < atk_action_get_n_actions(ATK_ACTION(accessible)); ++i) {
      const gchar* name = atk_action_get_name(ATK_ACTION(accessible), i);
      out.push_back(name ? name : "");
    }
    return out;
  };
  Gtk::Button& second = *strip().tabOf(folders[1]);
  const std::vector<std::string> offered = names(second);
  ASSERT_GE(offered.size(), 4u);
  EXPECT_EQ(offered[0], "click");
  std::vector<std::string> labels;
  for (const std::string& key : {"folder-menu-read", "folder-menu-add", "folder-menu-edit", "folder-menu-mute",
                                 "folder-menu-arrange", "folder-menu-delete"}) {
    strip().openMenu(folders[1]);
    idle();
    auto* entry = dynamic_cast<Gtk::Button*>(findKey(host.get(), key));
    ASSERT_NE(entry, nullptr) << key;
    if (entry->get_sensitive()) labels.push_back(entry->get_accessible()->get_name());
    guard.closeAll();
    frames(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(std::vector<std::string>(offered.begin() + 1, offered.end()), labels) << "the entries that can run, in order";
  EXPECT_GE(names(*strip().tabOf(std::nullopt)).size(), 3u) << "all chats: edit the folders and arrange at least";

  const auto remove = std::find(offered.begin(), offered.end(), "Xoá thư mục");
  ASSERT_NE(remove, offered.end());
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(GTK_WIDGET(second.gobj()))), int(remove - offered.begin())));
  ASSERT_TRUE(pump([&] { return deleted == std::vector<int64_t>{folders[1]}; }));

  strip().arrange();
  idle();
  for (Gtk::Widget* tab : {static_cast<Gtk::Widget*>(strip().tabOf(std::nullopt))}) {
    if (tab != nullptr) EXPECT_LE(names(*tab).size(), 1u) << "no entries while arranging";
  }
}

TEST_F(FolderStripTest, ALongPressOpensTheTabsMenuAndSelectsNothing) {
  foldersTitled({"Một", "Hai"});
  auto [x, y] = middleOf(*strip().tabOf(folders[1]));
  pointerTo(x, y);
  pointerButton(true);
  // GTK's long press runs on real time (the desktop's half second).
  const gint64 until = g_get_monotonic_time() + 800 * 1000;
  while (g_get_monotonic_time() < until && !guard.menuOpen()) {
    g_usleep(10 * 1000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  ASSERT_TRUE(guard.menuOpen());
  EXPECT_EQ(strip().heldIndex(), std::optional<size_t>(2));
  pointerButton(false);
  idle();
  EXPECT_TRUE(guard.menuOpen()) << "the release only ends the press";
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  // In arrange mode a right click opens no menu.
  guard.closeAll();
  frames(std::chrono::milliseconds(50));
  startArranging();
  auto [ax, ay] = middleOf(*strip().tabWidget(folders[1]));
  pointerTo(ax, ay);
  pointerButton(true, 3);
  pointerButton(false, 3);
  idle();
  EXPECT_FALSE(guard.menuOpen());
  EXPECT_TRUE(strip().arranging());
}

TEST_F(FolderStripTest, TheChevronsDotTellsOfUnreadChatsOutOfView) {
  std::vector<std::string> titles;
  for (int i = 0; i < 8; ++i) titles.push_back("Thư mục số " + std::to_string(i + 1));
  foldersTitled(titles);
  auto scroll = strip().scroller().get_hadjustment();
  ASSERT_GT(scroll->get_upper(), scroll->get_page_size());
  ASSERT_GT(state->folderState().folderUnreadIn(HomeTab::bot, folders.back()).count, 0);
  idle();
  EXPECT_TRUE(strip().hiddenUnread());
  EXPECT_TRUE(shown(findKey(&strip(), "folder-more-dot")));
  picture("home_list_strip_hidden_dot_vi");
  // Every folder with unread chats in view: scrolled so that only read ones stand outside.
  for (int64_t bot : bots) runStep(state->sections().readAll(bot))->get();
  ASSERT_TRUE(pump([&] { return state->folderState().folderUnreadIn(HomeTab::bot, folders.back()).count == 0; }));
  idle();
  strip().updateHidden();
  EXPECT_FALSE(strip().hiddenUnread());
  EXPECT_FALSE(shown(findKey(&strip(), "folder-more-dot")));
  EXPECT_TRUE(shown(&strip().moreButton())) << "the chevron stays";
  // Nine rows are more than three quarters of the window: the sheet stops there and scrolls.
  strip().moreButton().clicked();
  idle();
  FolderSheet* sheet = strip().sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_LE(sheet->get_allocated_height(), int(window.get_allocated_height() * FolderSheet::kMostHeight));
  auto rows = sheet->scroller().get_vadjustment();
  EXPECT_GT(rows->get_upper(), rows->get_page_size());
  picture("home_list_strip_sheet_long_vi");
}

// Typing marks, pins and a storage load leave the open sheet alone; a folder chosen elsewhere and a
// folder chat's new message reach it.
TEST_F(FolderStripTest, OnlyTheChatsSectionsAndFoldersWakeTheSheet) {
  foldersTitled({"Một", "Hai"});
  clickWithPointer(strip().moreButton());
  FolderSheet* sheet = strip().sheet();
  ASSERT_NE(sheet, nullptr);
  expectNoWakes(*state, unrelatedTo(bots[1]), {[&] { return sheet->wakes(); }}, [&] { idle(); });
  state->folderState().selectFolder(folders[1]);
  EXPECT_TRUE(pump([&] { return sheet->rowOf(folders[1])->get_style_context()->has_class("selected"); }));
  const int64_t was = state->folderState().folderUnreadIn(HomeTab::bot, folders[1]).count;
  post(bots[1], "tin mới");
  EXPECT_TRUE(pump([&] {
    auto* count = dynamic_cast<FolderCount*>(findKey(sheet, "folder-sheet-unread-" + std::to_string(folders[1])));
    return count != nullptr && count->count() == was + 1;
  }));
}

TEST_F(FolderStripTest, TheSheetListsEveryFolderAndSelectsOne) {
  foldersTitled({"Một", "Hai"});
  EXPECT_FALSE(strip().hiddenUnread()) << "every tab fits";
  clickWithPointer(strip().moreButton());
  FolderSheet* sheet = strip().sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(host->holds(*sheet));
  for (auto id : {std::optional<int64_t>(), std::optional<int64_t>(folders[0]), std::optional<int64_t>(folders[1])}) {
    EXPECT_TRUE(shown(sheet->rowOf(id)));
  }
  EXPECT_TRUE(shown(findKey(sheet, "folder-sheet-check")));
  EXPECT_TRUE(sheet->rowOf(std::nullopt)->get_style_context()->has_class("selected"));
  EXPECT_LE(sheet->get_allocated_height(), int(window.get_allocated_height() * FolderSheet::kMostHeight));
  picture("home_list_strip_sheet_vi");
  clickWithPointer(*sheet->rowOf(folders[1]));
  EXPECT_EQ(state->sections().selectedFolder(), folders[1]);
  EXPECT_FALSE(host->holds(*findKey(host.get(), "folder-sheet-barrier")));
  // Opened again, the chosen folder's row is marked; a tap on "all" selects all chats.
  frames(std::chrono::milliseconds(50));
  strip().moreButton().clicked();
  idle();
  sheet = strip().sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->rowOf(folders[1])->get_style_context()->has_class("selected"));
  EXPECT_FALSE(sheet->rowOf(std::nullopt)->get_style_context()->has_class("selected"));
  picture("home_list_strip_sheet_selected_vi");
  // A new message while the sheet is open raises that folder's count in it at once.
  const int64_t was = state->folderState().folderUnreadIn(HomeTab::bot, folders[0]).count;
  post(bots[0], "còn nữa");
  ASSERT_TRUE(pump([&] { return state->folderState().folderUnreadIn(HomeTab::bot, folders[0]).count == was + 1; }));
  idle();
  auto* count = dynamic_cast<FolderCount*>(findKey(strip().sheet(), "folder-sheet-unread-" + std::to_string(folders[0])));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->count(), was + 1);
  strip().sheet()->rowOf(std::nullopt)->clicked();
  idle();
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
}

}  // namespace
}  // namespace plimo::testing
