// The folder strip's rules without a display: where a dragged tab scrolls the strip, when the
// overflow chevron shows its dot, the entries of the tab menus, and when arranging saves.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/home/folder_strip_rules.h"

namespace plimo::testing {
namespace {

// The 40 px band is open at its inner edge: with a width of 300, x = 39.9 steps by -8 while 40 and
// 260 give 0, and 260.1 steps by 8. A pointer outside the viewport, at -5 or 340, keeps the full
// step, so a drag that overshoots the strip goes on scrolling.
TEST(FolderStripRulesTest, ADraggedTabScrollsOnlyWithinFortyPixelsOfAnEnd) {
  struct Case {
    double x;
    // Signed pixels for one scroll step: negative towards the start, positive towards the end, 0
    // for no scrolling.
    int step;
  };
  // A viewport 300 px wide.
  for (const Case& c : std::vector<Case>{{-5, -8}, {0, -8}, {39.9, -8}, {40, 0}, {150, 0}, {260, 0}, {260.1, 8},
                                         {299, 8}, {340, 8}}) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(edgeStepAt(c.x, 300), c.step);
  }
}

// A folder raises the dot only if it has a laid-out position, lies out of view, has unread chats
// and is not all muted. The rows break these conditions one at a time, with sub-pixel rows on both
// sides of the tolerance.
TEST(FolderStripRulesTest, TheDotShowsForAHiddenFolderWithUnreadChatsNotAllMuted) {
  // Right edge of the view for every row. A tab 80 wide at 220.4 ends at 300.4 and still counts as
  // in view; at 220.6 it ends at 300.6 and counts as hidden.
  const double width = 300;
  struct Case {
    const char* name;
    std::vector<StripTabView> folders;
    bool dot;
  };
  const std::vector<Case> cases = {
      {"every tab fits", {{.left = 10, .width = 80, .unread = 5}, {.left = 92, .width = 80, .unread = 2}}, false},
      {"half out of view at the right", {{.left = 10, .width = 80}, {.left = 260, .width = 80, .unread = 5}}, true},
      {"half out of view at the left", {{.left = -40, .width = 80, .unread = 5}}, true},
      {"0.4 px beyond the right edge is in view", {{.left = 220.4, .width = 80, .unread = 5}}, false},
      {"0.4 px beyond the left edge is in view", {{.left = -0.4, .width = 80, .unread = 5}}, false},
      {"0.6 px beyond the edge is out", {{.left = 220.6, .width = 80, .unread = 5}}, true},
      {"hidden but read", {{.left = 400, .width = 80, .unread = 0}}, false},
      {"hidden but all muted", {{.left = 400, .width = 80, .unread = 3, .allMuted = true}}, false},
      {"not laid out counts as nothing", {{.left = std::nullopt, .width = 80, .unread = 3}}, false},
      {"a later hidden folder still counts",
       {{.left = 400, .width = 80, .unread = 0}, {.left = 500, .width = 60, .unread = 1}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hiddenUnread(c.folders, width), c.dot);
  }
}

// The part of a menu entry that doesn't depend on the language, so the tables below hold no
// translated words. Label and danger colour are checked separately after the loop.
struct Shown {
  std::string key;
  bool enabled;
  std::string trailing;
  FolderMenuAction action;
  // Lets EXPECT_EQ compare whole vectors, so a missing, extra or misplaced entry fails as well as
  // a wrong field.
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const FolderMenuInputs& in) {
  std::vector<Shown> out;
  for (const FolderMenuEntry& e : folderMenuEntries(in)) out.push_back({e.key, e.enabled, e.trailing, e.action});
  return out;
}

TEST(FolderStripRulesTest, TheMenusOfferTheirEntriesInOrder) {
  // Labels are compared with Vietnamese text below, so the language has to be set before any
  // entries are built.
  setCurrentLanguage("vi");
  using A = FolderMenuAction;
  struct Case {
    const char* name;
    FolderMenuInputs in;
    std::vector<Shown> want;
  };
  const std::vector<Case> cases = {
      {"all tab, nothing unread",
       {.allTab = true},
       {{"folder-menu-read", false, "", A::read},
        {"folder-menu-manage", true, "", A::manage},
        {"folder-menu-arrange", true, "", A::arrange}}},
      {"all tab, 7 unread",
       {.allTab = true, .unread = 7},
       {{"folder-menu-read", true, "7", A::read},
        {"folder-menu-manage", true, "", A::manage},
        {"folder-menu-arrange", true, "", A::arrange}}},
      {"an empty folder cannot be muted",
       {.unread = 0, .allMuted = false, .hasChats = false},
       {{"folder-menu-read", false, "", A::read},
        {"folder-menu-add", true, "", A::add},
        {"folder-menu-edit", true, "", A::edit},
        {"folder-menu-mute", false, "", A::mute},
        {"folder-menu-arrange", true, "", A::arrange},
        {"", false, "", A::divider},
        {"folder-menu-delete", true, "", A::remove}}},
      {"120 unread read as 99+, chats to mute",
       {.unread = 120, .allMuted = false, .hasChats = true},
       {{"folder-menu-read", true, "99+", A::read},
        {"folder-menu-add", true, "", A::add},
        {"folder-menu-edit", true, "", A::edit},
        {"folder-menu-mute", true, "", A::mute},
        {"folder-menu-arrange", true, "", A::arrange},
        {"", false, "", A::divider},
        {"folder-menu-delete", true, "", A::remove}}},
      {"all chats muted: unmute",
       {.unread = 1, .allMuted = true, .hasChats = true},
       {{"folder-menu-read", true, "1", A::read},
        {"folder-menu-add", true, "", A::add},
        {"folder-menu-edit", true, "", A::edit},
        {"folder-menu-mute", true, "", A::unmute},
        {"folder-menu-arrange", true, "", A::arrange},
        {"", false, "", A::divider},
        {"folder-menu-delete", true, "", A::remove}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mute and unmute share the key folder-menu-mute, so only the action in the comparison tells
    // the two apart.
    EXPECT_EQ(shown(c.in), c.want);
  }
  // The words and the danger colour.
  const std::vector<FolderMenuEntry> folder = folderMenuEntries({.hasChats = true});
  // Index 3 follows read, add and edit in a folder's menu. In the all tab's menu the manage entry
  // stands at index 1, right after read.
  EXPECT_EQ(folder[3].label, "Tắt thông báo cả thư mục");
  EXPECT_EQ(folderMenuEntries({.allMuted = true})[3].label, "Bật thông báo cả thư mục");
  EXPECT_TRUE(folder.back().danger);
  EXPECT_EQ(folder.back().label, "Xoá thư mục");
  EXPECT_EQ(folderMenuEntries({.allTab = true})[1].label, "Sửa thư mục chat");
}

// Only ids present in both lists decide whether the order changed. With 4, 9 shown and 9, 7, 4
// arranged, 7 drops out, leaving 9, 4 against 4, 9, so 9, 4 is saved.
TEST(FolderStripRulesTest, OnlyAChangedOrderOfFoldersStillShownIsSaved) {
  using Ids = std::vector<int64_t>;
  struct Case {
    const char* name;
    // The folders as they stand when arranging ends, which may differ from the set that was being
    // arranged.
    Ids shown;
    Ids arranged;
    // No value means there is nothing to write. An order that is saved lists only folders that
    // were arranged, so the newly made 12 is absent from 9, 4, 7.
    std::optional<Ids> save;
  };
  const std::vector<Case> cases = {
      {"unchanged", {4, 7, 9}, {4, 7, 9}, std::nullopt},
      {"moved", {4, 7, 9}, {7, 4, 9}, Ids{7, 4, 9}},
      {"nothing shown", {}, {}, std::nullopt},
      // Gone on another device meanwhile: never sent, or its place would go to another folder.
      {"one gone, rest as shown", {4, 9}, {4, 7, 9}, std::nullopt},
      {"one gone, rest moved", {4, 9}, {9, 7, 4}, Ids{9, 4}},
      // Made meanwhile: it keeps its place and does not count as a change.
      {"one made, rest as shown", {4, 7, 9, 12}, {4, 7, 9}, std::nullopt},
      {"one made, rest moved", {4, 7, 9, 12}, {9, 4, 7}, Ids{9, 4, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orderToSave(c.shown, c.arranged), c.save);
  }
}

}  // namespace
}  // namespace plimo::testing
