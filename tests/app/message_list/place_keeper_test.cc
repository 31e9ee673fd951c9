#include "app/message_list/place_keeper.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace plimo::message_list {
namespace {

ChatMessage msg(int64_t id, std::string text = "x") {
  return ChatMessage{.id = id, .botId = 1, .fromBot = true, .text = std::move(text), .date = {}};
}

std::vector<ChatMessage> history(int64_t first, int64_t last) {
  std::vector<ChatMessage> out;
  for (int64_t id = first; id <= last; ++id) out.push_back(msg(id));
  return out;
}

// The list on screen as the keeper sees it: which rows are visible and where.
class FakeLayout : public ListLayout {
 public:
  std::vector<int64_t> visibleIds() const override { return visible; }
  int visibleSegment(int64_t id) const override { return segmentOnScreen.contains(id) ? segmentOnScreen.at(id) : 0; }
  int anchorSegment(int64_t id) const override { return visibleSegment(id); }
  std::optional<RowBoxY> boxOf(int64_t id, int seg) const override {
    auto it = boxes.find({id, seg});
    if (it == boxes.end()) return std::nullopt;
    return it->second;
  }
  RowBoxY viewBox() const override { return view; }
  bool atNewestEnd() const override { return atEnd; }
  int moveSerial() const override { return serial; }
  int headDepth() const override { return depth; }
  void setOffsetQuietly(double offset) override { offsets.push_back(offset); }
  void reapplyDimensions() override { ++reapplied; }
  void keepAnchor(const AnchorKeep& keep, std::function<void()> done) override {
    keeps.push_back(keep);
    pendingDone = std::move(done);
  }

  // Rows 40 px high stacked upwards from the view's bottom, newest first, for the given ids.
  void stack(std::vector<int64_t> newestFirst) {
    visible = newestFirst;
    double bottom = view.bottom;
    for (int64_t id : newestFirst) {
      boxes[{id, visibleSegment(id)}] = RowBoxY{bottom - 40, bottom};
      bottom -= 40;
    }
  }

  std::vector<int64_t> visible;
  std::map<int64_t, int> segmentOnScreen;
  std::map<std::pair<int64_t, int>, RowBoxY> boxes;
  RowBoxY view{0, 400};
  bool atEnd = false;
  int serial = 0;
  int depth = 0;
  std::vector<double> offsets;
  int reapplied = 0;
  std::vector<AnchorKeep> keeps;
  std::function<void()> pendingDone;
};

class PlaceKeeperTest : public ::testing::Test {
 protected:
  void change(const std::vector<ChatMessage>& now, const std::vector<ChatMessage>& before, std::set<int64_t> vanishing = {},
              bool opening = false) {
    HistoryChange c;
    c.history = &now;
    c.shown = &before;
    c.vanishing = std::move(vanishing);
    c.opening = opening;
    keeper.changed(c, [this] { ++kept; });
  }

  SegmentCache cache;
  MessageRows rows{cache};
  FakeLayout layout;
  PlaceKeeper keeper{rows, layout};
  int kept = 0;
};

// ---- The origin ------------------------------------------------------------------------------------

TEST_F(PlaceKeeperTest, ANewMessageAtTheNewestEndDropsTheOrigin) {
  keeper.setOrigin({5, 0});
  layout.atEnd = true;
  layout.offsets.clear();
  change(history(1, 11), history(1, 10));
  EXPECT_EQ(keeper.origin(), std::nullopt);
  EXPECT_EQ(layout.offsets, (std::vector<double>{0}));
  EXPECT_TRUE(layout.keeps.empty());
}

TEST_F(PlaceKeeperTest, ANewMessageWhileScrolledUpKeepsTheOriginAndTheOldestVisibleRow) {
  keeper.setOrigin({5, 0});
  layout.stack({6, 5, 4});
  change(history(1, 12), history(1, 10));
  EXPECT_EQ(keeper.origin(), (ListOrigin{5, 0}));
  ASSERT_EQ(layout.keeps.size(), 1u);
  const AnchorKeep& keep = layout.keeps[0];
  EXPECT_EQ(keep.messageId, 4);
  EXPECT_EQ(keep.addedRows, 2);
  EXPECT_EQ(keep.itemCount, 13);
  EXPECT_EQ(keep.itemIndex, 8);  // 12 rows, row index 3 (id 4): 12 - 1 - 3
  EXPECT_DOUBLE_EQ(keep.top, 400 - 120);
  EXPECT_TRUE(keeper.keepingLiveAnchor());
  // A second arrival while the keep is in flight starts no other keep.
  change(history(1, 13), history(1, 12));
  EXPECT_EQ(layout.keeps.size(), 1u);
  layout.pendingDone();
  EXPECT_FALSE(keeper.keepingLiveAnchor());
  EXPECT_EQ(kept, 1);
}

TEST_F(PlaceKeeperTest, DeletingTheOriginMessageMovesTheOriginToAVisibleRowWithoutMovingIt) {
  keeper.setOrigin({5, 0});
  const int generation = keeper.originGeneration();
  layout.stack({6, 5, 4});
  layout.offsets.clear();
  std::vector<ChatMessage> now = history(1, 10);
  now.erase(now.begin() + 4);  // id 5
  change(now, history(1, 10));
  EXPECT_EQ(keeper.origin(), (ListOrigin{6, 0}));
  EXPECT_EQ(keeper.originGeneration(), generation + 1);
  // Row 6 sits at the bottom of the view: as the origin it needs offset 0 to stay where it is.
  EXPECT_EQ(layout.offsets, (std::vector<double>{0}));
}

TEST_F(PlaceKeeperTest, TheOriginSkipsVanishingAndUnsettledRows) {
  keeper.setOrigin({5, 0});
  layout.stack({6, 5, 4, 3});
  layout.boxes.erase({4, 0});  // not laid out yet
  layout.offsets.clear();
  change(history(1, 10), history(1, 10), {5, 6});
  EXPECT_EQ(keeper.origin(), (ListOrigin{3, 0}));
  EXPECT_EQ(layout.offsets, (std::vector<double>{-120}));
}

TEST_F(PlaceKeeperTest, WithNoSettledRowLeftTheOriginIsDropped) {
  keeper.setOrigin({5, 0});
  layout.stack({5});
  std::vector<ChatMessage> now = history(1, 10);
  now.erase(now.begin() + 4);
  change(now, history(1, 10));
  EXPECT_EQ(keeper.origin(), std::nullopt);
}

TEST_F(PlaceKeeperTest, RowsAddedAtTheOlderEndMoveNothingAndKeepNothing) {
  keeper.setOrigin({5, 0});
  layout.stack({6, 5, 4});
  layout.offsets.clear();
  change(history(1, 10), history(4, 10));
  EXPECT_EQ(keeper.origin(), (ListOrigin{5, 0}));
  EXPECT_TRUE(layout.offsets.empty());
  EXPECT_TRUE(layout.keeps.empty());
}

// ---- Long messages cut anew ---------------------------------------------------------------------------

// Before: a head that is one heading line, so two plain segments [4000, 3000]. After the edit the
// head is ordinary text and gets opening pieces: the last segment keeps its text and start but is now
// segment 7.
const std::string kBefore = "# " + std::string(3998, 'a') + std::string(3000, 'b');
const std::string kAfter = "x " + std::string(3998, 'a') + std::string(3000, 'b');

TEST_F(PlaceKeeperTest, TheOriginFollowsASegmentThatKeptItsTextAndStart) {
  const std::vector<ChatMessage> before = {msg(1), msg(2, kBefore), msg(3)};
  const std::vector<ChatMessage> after = {msg(1), msg(2, kAfter), msg(3)};
  const MovedSegmentsMap moved = keeper.renumberedSegments(after, before);
  ASSERT_TRUE(moved.contains(2));
  EXPECT_EQ(moved.at(2).before->size(), 2u);
  EXPECT_EQ(moved.at(2).after->size(), 8u);

  // Segment 1 of the long message fills the view, 40 px above its bottom.
  keeper.setOrigin({2, 1});
  layout.segmentOnScreen[2] = 1;
  layout.visible = {2};
  layout.boxes[{2, 7}] = RowBoxY{-200, 360};
  layout.offsets.clear();
  change(after, before);
  EXPECT_EQ(keeper.origin(), (ListOrigin{2, 7}));
  EXPECT_EQ(layout.offsets, (std::vector<double>{-40}));
}

TEST_F(PlaceKeeperTest, ASegmentCountChangeWithoutAKeptSegmentReportsNothing) {
  // Text added at the start shifts every later segment: none keeps its start.
  const std::vector<ChatMessage> before = {msg(2, kBefore)};
  const std::vector<ChatMessage> after = {msg(2, "x " + std::string(5000, 'c') + kBefore)};
  EXPECT_TRUE(keeper.renumberedSegments(after, before).empty());
  // An unchanged text, a text at the limit, and a message with a file are never renumbered.
  EXPECT_TRUE(keeper.renumberedSegments(before, before).empty());
  ChatMessage withFile = msg(2, kAfter);
  withFile.file = ChatFile{.id = "f"};
  EXPECT_TRUE(keeper.renumberedSegments({withFile}, before).empty());
}

TEST_F(PlaceKeeperTest, AnEditedChoiceMessageIsRenumberedOnTheTextItsRowShows) {
  // Both versions end with the listing of a picked choice, which the row leaves to the cards.
  const std::string listing = "\n\n1. Có\n2. Không\n\n✅ Đã chọn: Có";
  ChoiceInfo choice;
  choice.options = {{"clpick:2:0", "Có"}, {"clpick:2:1", "Không"}};
  choice.state = "picked";
  choice.picked = 0;
  choice.listed = true;
  ChatMessage before = msg(2, kBefore + listing);
  before.choice = choice;
  ChatMessage after = msg(2, kAfter + listing);
  after.choice = choice;
  const MovedSegmentsMap moved = keeper.renumberedSegments({after}, {before});
  ASSERT_TRUE(moved.contains(2));
  const auto joined = [](const Segments& segments) {
    icu::UnicodeString text;
    for (const icu::UnicodeString& s : segments->texts()) text.append(s);
    return text;
  };
  EXPECT_EQ(joined(moved.at(2).before), icu::UnicodeString::fromUTF8(kBefore));
  EXPECT_EQ(joined(moved.at(2).after), icu::UnicodeString::fromUTF8(kAfter));
}

// ---- The recall anchor --------------------------------------------------------------------------------

TEST_F(PlaceKeeperTest, TheRecallAnchorIsTheRowNearestTheMiddleThatDoesNotVanish) {
  layout.view = {0, 200};
  layout.stack({9, 8, 7, 6, 5});  // row 7 spans 80..120, the middle is 100
  change(history(1, 10), history(1, 10), {7});
  EXPECT_TRUE(keeper.recallAnchor() == 8 || keeper.recallAnchor() == 6);
  const auto first = keeper.recallAnchor();
  // Chosen once while it does not vanish itself.
  change(history(1, 10), history(1, 10), {7, 9});
  EXPECT_EQ(keeper.recallAnchor(), first);
  keeper.vanishingEnded();
  EXPECT_EQ(keeper.recallAnchor(), std::nullopt);
}

TEST_F(PlaceKeeperTest, WithoutOriginOnlyRowsNewerThanTheAnchorCorrect) {
  layout.view = {0, 120};
  layout.stack({6, 5, 4});  // 5 is in the middle
  change(history(1, 10), history(1, 10), {6});
  ASSERT_EQ(keeper.recallAnchor(), 5);
  const std::vector<ChatMessage> h = history(1, 10);
  keeper.rowHeightChanged(h, 3, 0, 30);  // older: above the anchor, nothing moves
  EXPECT_EQ(keeper.takeRecallCorrection(), 0);
  keeper.rowHeightChanged(h, 6, 0, 30);
  keeper.rowHeightChanged(h, 7, 0, -10);
  EXPECT_EQ(keeper.takeRecallCorrection(), 20);
  EXPECT_EQ(keeper.takeRecallCorrection(), 0);
  EXPECT_EQ(layout.reapplied, 2);
}

TEST_F(PlaceKeeperTest, WithAnOriginRowsBetweenOriginAndAnchorCorrect) {
  keeper.setOrigin({3, 0});
  layout.view = {0, 120};
  layout.stack({6, 5, 4});
  change(history(1, 10), history(1, 10), {9});
  ASSERT_EQ(keeper.recallAnchor(), 5);
  const std::vector<ChatMessage> h = history(1, 10);
  keeper.rowHeightChanged(h, 4, 0, 10);  // origin (row 2) < 4's row (3) < anchor (4): subtract
  EXPECT_EQ(keeper.takeRecallCorrection(), -10);
  keeper.rowHeightChanged(h, 8, 0, 10);  // beyond the anchor: ignored
  EXPECT_EQ(keeper.takeRecallCorrection(), 0);

  keeper.setOrigin({8, 0});
  keeper.rowHeightChanged(h, 7, 0, 10);  // anchor (4) < 7's row (6) <= origin (7): add
  keeper.rowHeightChanged(h, 8, 0, 5);   // the origin itself counts
  EXPECT_EQ(keeper.takeRecallCorrection(), 15);
}

TEST_F(PlaceKeeperTest, AHeightLossAfterAJumpIsIgnored) {
  layout.view = {0, 120};
  layout.stack({6, 5, 4});
  change(history(1, 10), history(1, 10), {6});
  ++layout.serial;
  keeper.rowHeightChanged(history(1, 10), 6, 0, 30);
  EXPECT_EQ(keeper.takeRecallCorrection(), 0);
  layout.serial = 0;
  layout.atEnd = true;
  keeper.rowHeightChanged(history(1, 10), 6, 0, 30);
  EXPECT_EQ(keeper.takeRecallCorrection(), 0);
}

TEST(RecallPosition, SubtractsTheCorrectionAndClampsOnlyInRange) {
  struct Case {
    double inherited, correction, expected;
  };
  const Case cases[] = {{50, 0, 50}, {50, 20, 30}, {50, -20, 70}, {10, 20, 0}, {95, -20, 100}, {-5, 20, -25}, {120, -5, 125}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(recallPosition(c.inherited, c.correction, 0, 100), c.expected);
}

}  // namespace
}  // namespace plimo::message_list
