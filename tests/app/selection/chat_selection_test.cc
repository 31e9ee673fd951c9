// The selection of a chat screen: the cap of 100, toggles and Shift+click ranges, entering from a
// message's menu, Ctrl+A, and the range of a drag over the rows, on rows built as the list builds them.

#include <gtest/gtest.h>

#include <numeric>

#include <sigc++/connection.h>

#include "app/selection/chat_selection.h"
#include "tests/app/selection/selection_rows.h"

namespace plimo::testing {
namespace {

using selection::ChatSelection;
using selection::MessageSelection;
using selection::SelectionChange;

std::vector<int64_t> idRange(int64_t from, int64_t to) {
  std::vector<int64_t> ids(static_cast<size_t>(to - from + 1));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}
std::set<int64_t> idSet(int64_t from, int64_t to) {
  std::vector<int64_t> ids = idRange(from, to);
  return {ids.begin(), ids.end()};
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    told = chat.selection().changed().connect([this](const SelectionChange& c) { changes.push_back(c); });
  }
  MessageSelection& sel() { return chat.selection(); }

  int capNotices = 0;
  std::vector<size_t> begun;
  ChatSelection chat{{[this] { ++capNotices; }, [this](size_t row) { begun.push_back(row); }}};
  std::vector<SelectionChange> changes;
  sigc::connection told;
};

// ---- The model ----------------------------------------------------------------------------------------

TEST_F(SelectionTest, NoOperationEverPassesTheCapAndARefusalChangesNothing) {
  EXPECT_FALSE(sel().enter(idRange(1, 101)));
  EXPECT_FALSE(sel().active());
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(sel().enter(idRange(1, 99)));
  // Two more ids would make 101: refused whole, never cut to fit.
  EXPECT_FALSE(sel().toggle({200, 201}));
  EXPECT_EQ(sel().ids(), idSet(1, 99));
  EXPECT_TRUE(sel().toggle({200}));
  EXPECT_EQ(sel().count(), 100u);
  // Duplicates count once.
  EXPECT_TRUE(sel().enter({5, 5, 5}));
  EXPECT_EQ(sel().ids(), std::set<int64_t>{5});
}

TEST_F(SelectionTest, EachChangeIsToldOnceWithWhatItAddedAndRemoved) {
  ASSERT_TRUE(sel().enter({1, 2, 3}));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].added, (std::set<int64_t>{1, 2, 3}));
  EXPECT_TRUE(changes[0].modeChanged);
  ASSERT_TRUE(sel().toggle({3, 4}));  // not all selected: both join
  EXPECT_EQ(changes.back().added, std::set<int64_t>{4});
  EXPECT_TRUE(changes.back().removed.empty());
  EXPECT_FALSE(changes.back().modeChanged);
  // The same set again is no change at all: marks, bar and header stay as they are.
  ASSERT_TRUE(sel().setRange({{1, 2}, {3, 4}}));
  EXPECT_EQ(changes.size(), 2u);
  sel().removeIds({1, 2, 3, 4});
  EXPECT_FALSE(sel().active());
  EXPECT_EQ(changes.back().removed, (std::set<int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(changes.back().modeChanged);
  // Removing ids that are not selected while selection mode is off tells nothing.
  sel().removeIds({9});
  EXPECT_EQ(changes.size(), 3u);
}

TEST_F(SelectionTest, ARangeStopsBeforeTheFirstUnitThatWouldPassTheCap) {
  std::vector<std::vector<int64_t>> units{idRange(1, 97), {98, 99}, {100, 101}, {102}};
  EXPECT_FALSE(sel().setRange(units));
  EXPECT_EQ(sel().ids(), idSet(1, 99)) << "the unit that does not fit ends the range; later ones are not tried";
  EXPECT_TRUE(sel().active());
  EXPECT_TRUE(sel().setRange({{}, {}}) == true);
  EXPECT_FALSE(sel().active()) << "an empty range leaves selection mode";
  EXPECT_EQ(sel().anchor(), std::nullopt);
}

TEST_F(SelectionTest, DeletedMessagesLeaveTheSelectionAndAClearedHistoryEndsIt) {
  ASSERT_TRUE(sel().enter({1, 2, 3}));
  chat.messagesGone(8, DeletedMessages{.chat = 9, .ids = {1, 2, 3}});
  EXPECT_EQ(sel().count(), 3u) << "another chat's deletion";
  chat.messagesGone(9, DeletedMessages{.chat = 9, .ids = {2, 7}});
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{1, 3}));
  chat.messagesGone(9, DeletedMessages{.chat = 9, .ids = {1, 3}});
  EXPECT_FALSE(sel().active()) << "the last selected message went";
  ASSERT_TRUE(sel().enter({40}));
  chat.messagesGone(9, DeletedMessages{.chat = 9, .upTo = 10});
  EXPECT_FALSE(sel().active()) << "clearing ends selection mode whatever it kept";
}

// ---- Rows, taps and entering ------------------------------------------------------------------------------

TEST_F(SelectionTest, AnAlbumIsOneUnitWhetherEnteredTappedOrDragged) {
  // Rows: 0 plain, 1 album of three (ids 2..4), 2 plain.
  chat.setShown(shownRows({{}, {.album = "a"}, {.album = "a"}, {.album = "a"}, {}}));
  ASSERT_EQ(chat.shown().rows.size(), 3u);
  EXPECT_EQ(chat.rowUnit(1), (std::vector<int64_t>{2, 3, 4}));
  chat.enterSelection(chat.rowUnit(1), 2, 0);
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{2, 3, 4}));
  EXPECT_EQ(sel().anchor(), 1u);
  EXPECT_EQ(begun, std::vector<size_t>{1}) << "a pointer still held drags on from the entered row";
  chat.tapRow(2, 0, {2, 3, 4}, false);
  EXPECT_TRUE(sel().ids().empty());
  EXPECT_FALSE(sel().active()) << "deselecting the last row leaves selection mode";
  chat.dragStart();
  chat.dragRange(0, 1);
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{1, 2, 3, 4}));
}

TEST_F(SelectionTest, NearTheCapATapOnAnAlbumIsRefusedWithTheNoticeButASingleMessageFits) {
  std::vector<Shown> messages(99);
  messages.push_back({.album = "b"});
  messages.push_back({.album = "b"});
  messages.push_back({});
  chat.setShown(shownRows(messages));
  ASSERT_TRUE(sel().enter(idRange(1, 99)));
  chat.tapRow(100, 0, {100, 101}, false);
  EXPECT_EQ(capNotices, 1);
  EXPECT_EQ(sel().count(), 99u);
  chat.tapRow(102, 0, {102}, false);
  EXPECT_EQ(sel().count(), 100u);
  EXPECT_EQ(capNotices, 1);
}

TEST_F(SelectionTest, ShiftClickAddsEveryRowFromTheAnchorAndCtrlAKeepsTheAnchor) {
  chat.setShown(plainRows(30));
  chat.tapRow(21, 0, {21}, false);  // row 20 becomes the anchor
  chat.tapRow(3, 0, {3}, false);    // an unrelated row, now the anchor
  chat.tapRow(13, 0, {13}, true);   // rows 2..12
  EXPECT_EQ(sel().ids(), [] { auto s = idSet(3, 13); s.insert(21); return s; }());
  EXPECT_EQ(sel().anchor(), 2u) << "a range keeps the anchor where it was";
  chat.selectAll();
  EXPECT_EQ(sel().ids(), idSet(1, 30));
  EXPECT_EQ(sel().anchor(), 2u) << "Ctrl+A does not move the anchor";
}

TEST_F(SelectionTest, CtrlAInAFullChatTakesTheNewestHundredAndLeavesOutTheBotStartCommand) {
  std::vector<Shown> messages{{.text = "/start", .fromBot = false}};
  messages.resize(151);
  chat.setShown(shownRows(messages, true));
  chat.selectAll();
  EXPECT_EQ(sel().ids(), idSet(52, 151)) << "newest first, up to the cap";
  EXPECT_EQ(capNotices, 0) << "Ctrl+A takes what fits without a notice";
  sel().exit();
  chat.setShown(shownRows({{.text = "/start", .fromBot = false}, {}, {}}, true));
  chat.selectAll();
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{2, 3}));
}

// ---- Drags ------------------------------------------------------------------------------------------------------

TEST_F(SelectionTest, ADragSelectsItsRowsAndDraggingBackKeepsWhatWasSelectedBefore) {
  chat.setShown(plainRows(12));
  ASSERT_TRUE(sel().enter({11}));  // row 10, selected before the drag
  chat.dragStart();
  for (size_t row : {4, 5, 6, 7}) chat.dragRange(3, row);
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{4, 5, 6, 7, 8, 11}));
  chat.dragRange(3, 5);
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{4, 5, 6, 11}));
  chat.dragRange(3, 1);  // past the anchor the other way
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{2, 3, 4, 11}));
  EXPECT_EQ(sel().anchor(), 3u);
}

TEST_F(SelectionTest, TheDragAnchorIsHeldByIdentityWhenOlderRowsArriveAbove) {
  selection::ShownRows newest = plainRows(10);
  for (ChatMessage& message : newest.history) message.id += 5;  // ids 6..15
  chat.setShown(newest);
  chat.dragStart();
  chat.dragRange(5, 7);  // rows 5..7: ids 11..13
  EXPECT_EQ(sel().ids(), idSet(11, 13));
  // Five older messages (ids 1..5) load above: every row moves five places on.
  chat.setShown(plainRows(15));
  // The anchor's index as the drag began is stale now; the range is drawn from id 11's row.
  chat.dragRange(999, 3);
  EXPECT_EQ(sel().ids(), idSet(4, 11)) << "the anchor stayed on id 11's row (index 10)";
}

TEST_F(SelectionTest, StartRowsAddNothingAndARangeOfOnlyThemLeavesSelectionMode) {
  chat.setShown(shownRows({{.text = "/start", .fromBot = false}, {}, {}}, true));
  ASSERT_TRUE(chat.isStartRow(0));
  chat.dragStart();
  chat.dragRange(2, 0);
  EXPECT_EQ(sel().ids(), (std::set<int64_t>{2, 3}));
  sel().exit();
  chat.dragStart();
  chat.dragRange(0, 0);
  EXPECT_FALSE(sel().active());
  // In a person or saved chat the same text is an ordinary row.
  chat.setShown(shownRows({{.text = "/start", .fromBot = false}}, false));
  EXPECT_FALSE(chat.isStartRow(0));
}

TEST_F(SelectionTest, ADragPastTheCapStopsAtTheLastWholeRowAndTellsItOncePerDrag) {
  std::vector<Shown> messages(98);
  messages.push_back({.album = "c"});
  messages.push_back({.album = "c"});
  messages.push_back({.album = "c"});
  messages.resize(110);
  chat.setShown(shownRows(messages));
  chat.dragStart();
  for (size_t row = 1; row < chat.shown().rows.size(); ++row) chat.dragRange(0, row);
  EXPECT_EQ(sel().ids(), idSet(1, 98)) << "the album of three does not fit whole, so it is left out";
  EXPECT_EQ(capNotices, 1);
  chat.dragRange(0, 50);
  chat.dragRange(0, 100);
  EXPECT_EQ(capNotices, 1);
  chat.dragStart();  // a new drag may tell it again
  chat.dragRange(0, 105);
  EXPECT_EQ(capNotices, 2);
  // Rows beyond the last build change nothing.
  chat.dragRange(0, 500);
  EXPECT_EQ(sel().count(), 98u);
}

}  // namespace
}  // namespace plimo::testing
