// The pointer side of dragging over rows: when a press becomes a drag, which pointer drives it, the
// range it reaches, the edge scroll speed and its steps, and the older-history request at the edge.
// Rows are 30 pixels high from y = 0; a gap between rows 4 and 5 holds no row.

#include <gtest/gtest.h>

#include <utility>

#include "app/selection/drag_tracker.h"

namespace plimo::testing {
namespace {

using selection::DragTracker;
using selection::Point;

class DragTrackerTest : public ::testing::Test {
 protected:
  DragTrackerTest() {
    DragTracker::Hooks hooks;
    hooks.rowAt = [](Point p) -> std::optional<size_t> {
      if (p.y < 0 || p.y >= 600 || (p.y >= 148 && p.y < 152)) return std::nullopt;
      return static_cast<size_t>(p.y / 30);
    };
    hooks.dragRange = [this](size_t a, size_t b) { ranges.emplace_back(a, b); };
    hooks.dragStart = [this] { ++starts; };
    hooks.olderEdge = [this] { ++olderAsks; };
    hooks.scrollAttached = [] { return true; };
    hooks.offset = [this] { return offset; };
    hooks.minOffset = [] { return 0.0; };
    hooks.maxOffset = [this] { return maxOffset; };
    hooks.jumpTo = [this](double to) { offset = to; };
    hooks.startTicker = [this] { ++tickerStarts; };
    hooks.stopTicker = [this] { ++tickerStops; };
    tracker = std::make_unique<DragTracker>(std::move(hooks));
  }

  // Moves pointer 1 to y in an area 600 high that starts at the window's top.
  void moveTo(double y, int pointer = 1) { tracker->move(pointer, {10, y}, Point{10, y}, 600.0); }

  std::unique_ptr<DragTracker> tracker;
  std::vector<std::pair<size_t, size_t>> ranges;
  int starts = 0;
  int olderAsks = 0;
  int tickerStarts = 0;
  int tickerStops = 0;
  double offset = 0;
  double maxOffset = 1000;
};

TEST(DragEdgeSpeed, GrowsLinearlyOverTheLast48PixelsOfEitherEdge) {
  struct Case {
    double y;
    double speed;
  };
  for (const Case& c : {Case{24, 600}, Case{0, 1200}, Case{-30, 1200}, Case{48, 0}, Case{300, 0}, Case{552, 0},
                        Case{576, -600}, Case{600, -1200}, Case{700, -1200}}) {
    EXPECT_DOUBLE_EQ(DragTracker::edgeSpeed(c.y, 600), c.speed) << "y " << c.y;
  }
}

TEST_F(DragTrackerTest, APressBecomesADragOnlyOnReachingAnotherRow) {
  tracker->down(1, {10, 95}, true);  // row 3
  moveTo(110);                       // still row 3
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(tracker->badgeAt(), std::nullopt);
  moveTo(215);  // row 7
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{3, 7}}));
  EXPECT_EQ(tracker->badgeAt(), (Point{10, 215}));
  moveTo(220);  // the same row: the range is not drawn again
  moveTo(160);  // row 5
  moveTo(150);  // the gap: the range stays at the last row
  EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{3, 7}, {3, 5}}));
  tracker->end(1);
  EXPECT_FALSE(tracker->dragging());
  EXPECT_EQ(tracker->badgeAt(), std::nullopt);
  moveTo(300);
  EXPECT_EQ(ranges.size(), 2u) << "after the release the pointer drags nothing";
}

TEST_F(DragTrackerTest, OnlyAPrimaryMousePressOnARowCanStartADrag) {
  // A press in the gap never starts one, wherever it moves.
  tracker->down(1, {10, 150}, true);
  moveTo(30);
  moveTo(400);
  // A secondary button, a touch or two buttons: counted as down, never a drag.
  tracker->end(1);
  tracker->down(2, {10, 95}, false);
  moveTo(300, 2);
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(ranges.empty());
}

TEST_F(DragTrackerTest, SelectionEnteredUnderAHeldPointerDragsFromThatRowWithoutTheBadge) {
  tracker->begin(4);
  EXPECT_EQ(starts, 0) << "no pointer is down";
  tracker->down(1, {10, 95}, false);  // a touch
  tracker->down(2, {10, 125}, false);
  tracker->begin(4);
  EXPECT_EQ(starts, 1);
  moveTo(215, 1);
  EXPECT_TRUE(ranges.empty()) << "the pointer that went down last drives the drag";
  moveTo(215, 2);
  EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{4, 7}}));
  EXPECT_EQ(tracker->badgeAt(), std::nullopt);
}

TEST_F(DragTrackerTest, TheEdgeScrollMovesByItsSpeedAndAsksForOlderHistoryOnceAtTheEnd) {
  tracker->down(1, {10, 95}, true);
  moveTo(215);
  moveTo(24);  // 24 pixels inside the top edge: 600 pixels per second toward older messages
  EXPECT_EQ(tickerStarts, 1);
  tracker->tick(0.5);
  EXPECT_DOUBLE_EQ(offset, 300);
  tracker->tick(0.5);  // no time passed: no step
  EXPECT_DOUBLE_EQ(offset, 300);
  tracker->tick(2.0);
  EXPECT_DOUBLE_EQ(offset, 1000) << "clamped to the scroll extent";
  EXPECT_EQ(olderAsks, 0);
  tracker->tick(2.1);
  tracker->tick(2.2);
  EXPECT_EQ(olderAsks, 1) << "asked once while the list cannot move";
  maxOffset = 2000;  // older history arrived
  tracker->tick(2.3);
  EXPECT_GT(offset, 1000);
  maxOffset = offset;
  tracker->tick(2.4);
  EXPECT_EQ(olderAsks, 2) << "after the list moved it may ask again";
  moveTo(300);  // away from the edges: the ticker stops
  EXPECT_EQ(tickerStops, 1);
  EXPECT_EQ(tracker->speed(), 0);
  moveTo(590);  // near the bottom: toward newer messages, the ticker starts again from zero
  EXPECT_EQ(tickerStarts, 2);
  tracker->tick(0.1);
  EXPECT_LT(offset, maxOffset);
  tracker->end(1);
  EXPECT_EQ(tickerStops, 2);
}

// A list that kept its rows still while newer ones arrived stands beyond its extents: the edge
// scroll moves it from there at its speed, and never further out.
TEST_F(DragTrackerTest, AListStandingBeyondItsExtentsIsScrolledFromWhereItStandsNeverAtOnce) {
  struct Case {
    const char* name;
    double offset;     // where the list stands
    double maxOffset;  // its far extent
    double y;          // where the pointer rests in the 600-pixel area
    double after;      // the offset after 0.1 s
  };
  for (const Case& c : {
           // 24 pixels inside the bottom edge: 600 pixels a second toward the newest end.
           Case{"beyond the newest end, toward it", 85, 0, 576, 25},
           Case{"beyond the newest end, toward it, reaching it", 40, 0, 576, 0},
           // Inside the top edge, away from the extents: it stays.
           Case{"beyond the newest end, toward older", 85, 0, 24, 85},
           Case{"below the oldest end, toward older", -30, 1000, 24, 30},
       }) {
    SCOPED_TRACE(c.name);
    offset = c.offset;
    maxOffset = c.maxOffset;
    tracker->down(1, {10, 95}, true);
    moveTo(215);
    moveTo(c.y);
    tracker->tick(0);
    tracker->tick(0.1);
    EXPECT_DOUBLE_EQ(offset, c.after);
    tracker->end(1);
  }
}

TEST_F(DragTrackerTest, RowsScrollingUnderAStillPointerJoinTheRange) {
  double shift = 0;
  DragTracker::Hooks hooks;
  hooks.rowAt = [&](Point p) -> std::optional<size_t> { return static_cast<size_t>((p.y + shift) / 30); };
  hooks.dragRange = [this](size_t a, size_t b) { ranges.emplace_back(a, b); };
  hooks.scrollAttached = [] { return false; };
  DragTracker still(std::move(hooks));
  still.down(1, {10, 95}, true);
  still.move(1, {10, 125}, Point{10, 125}, 600.0);
  shift = 60;  // the list moved two rows under the pointer
  still.tick(0.1);
  EXPECT_EQ(ranges, (std::vector<std::pair<size_t, size_t>>{{3, 4}, {3, 6}}));
}

}  // namespace
}  // namespace plimo::testing
