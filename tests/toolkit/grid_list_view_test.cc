/*
 * Tests a grid that builds cells only for the rows near the view. The fixture supplies the cell
 * builder and listens to the visibility signal, and the tests compare three views of the same
 * state: the cells the grid holds, the cells it reported visible, and the cells whose coordinates
 * lie on screen. Widget serials tell a kept cell from one made again for the same key. The items
 * vector feeds the builder, so it has to be updated before the grid is given the new keys.
 */
#include "toolkit/grid_list_view.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/toolkit/list_test_rows.h"

namespace {

using list_test::liveRows;
using list_test::serialOf;
using list_test::settle;
using list_test::TestRow;

// The range is half open: keysFrom(0, 3) gives c0, c1 and c2.
std::vector<std::string> keysFrom(int from, int to) {
  std::vector<std::string> keys;
  for (int i = from; i < to; ++i) keys.push_back("c" + std::to_string(i));
  return keys;
}

// A grid of cells that count themselves, in a 400 x 500 window.
class GridListViewTest : public ::testing::Test {
 protected:
  void SetUp() override { window.set_default_size(400, 500); }
  // The grid is taken out of the window before it is destroyed, and the count of live rows is read
  // only after both steps.
  void TearDown() override {
    window.remove();
    grid.reset();
    EXPECT_TRUE(liveRows().empty()) << "every cell is freed with its row";
  }
  // The signal is connected before the items are set and the window is shown, so the first
  // visibility reports are recorded too.
  void build(std::vector<std::string> keys, int columns, bool square, int gap = 4) {
    items = std::move(keys);
    grid = std::make_unique<toolkit::GridListView>([this](int i) -> Gtk::Widget* {
      ++built;
      return Gtk::make_managed<TestRow>(items.at(i), height(i), i);
    });
    grid->signal_cell_visibility().connect([this](const std::string& key, Gtk::Widget&, bool on) {
      if (on) {
        seen.insert(key);
        inView.insert(key);
      } else {
        inView.erase(key);
      }
    });
    grid->setSquareCells(square);
    grid->setGap(gap);
    grid->setItems(items, columns);
    window.add(*grid);
    list_test::showAndSettle(window);
  }
  // The builder reads items by index, so the vector changes first; with the old one it would build
  // cells for the wrong keys, or at() would throw past its end.
  void set(std::vector<std::string> keys, int columns) {
    items = std::move(keys);
    grid->setItems(items, columns);
    settle();
  }
  // Heights repeat as 20, 30, 40, so neighbouring rows differ and a row given another row's height
  // is noticed.
  int height(int i) const { return 20 + (i % 3) * 10; }
  // The cell widget of an item, when it has one.
  Gtk::Widget* cell(const std::string& key) {
    Gtk::Widget* found = nullptr;
    grid->forEachCell([&](const std::string& k, Gtk::Widget& w) {
      if (k == key) found = &w;
    });
    return found;
  }
  // The cells told visible that still have a widget (a row that leaves reach just goes).
  std::set<std::string> toldVisible() {
    // A row that leaves reach sends no "off" report, so inView may still name its keys; keeping
    // only keys with a live cell drops them.
    std::set<std::string> keys;
    grid->forEachCell([&](const std::string& key, Gtk::Widget&) {
      if (inView.count(key)) keys.insert(key);
    });
    return keys;
  }
  // Which items are on screen now, by the cells' own places.
  std::set<std::string> onScreen() {
    std::set<std::string> keys;
    grid->forEachCell([&](const std::string& key, Gtk::Widget& w) {
      int x = 0;
      int y = 0;
      if (!w.get_mapped() || !w.translate_coordinates(*grid, 0, 0, x, y)) return;
      // A cell counts when at least one pixel row overlaps the view; one that merely touches the
      // top or bottom edge does not.
      if (y + w.get_allocated_height() > 0 && y < grid->get_allocated_height()) keys.insert(key);
    });
    return keys;
  }

  list_test::GtkUp gtk;
  Gtk::Window window;
  std::vector<std::string> items;
  std::unique_ptr<toolkit::GridListView> grid;
  int built = 0;
  std::set<std::string> seen;
  std::set<std::string> inView;
};

TEST_F(GridListViewTest, OnlyRowsInReachHaveCellsAndSquareCellsAreAsTallAsWide) {
  build(keysFrom(0, 2000), 4, true);
  // 400 wide, 4 columns with 4 px gaps: cells of 97 px, rows of 101; 500 px in view and 250 on each side.
  const size_t reach = grid->rowsInReach();
  EXPECT_EQ(grid->aliveRowCount(), reach);
  EXPECT_LE(liveRows().size(), reach * 4);
  EXPECT_LT(built, 60) << "not one cell per item";
  Gtk::Widget* first = cell("c0");
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->get_allocated_width(), first->get_allocated_height(), 1);
  // Three gaps of 4 px leave 388 of the 400 px, which is 97 for each of the four cells.
  EXPECT_NEAR(first->get_allocated_width(), (400 - 3 * 4) / 4, 2);
  const std::set<std::string> top = onScreen();
  EXPECT_EQ(toldVisible(), top) << "the visibility signal names the cells on screen";
  list_test::screenshot(window, "grid_list_view_top");

  grid->setOffset(grid->maxOffset());
  settle();
  EXPECT_NE(cell("c1999"), nullptr);
  EXPECT_EQ(cell("c0"), nullptr) << "rows far out of reach lose their cells";
  EXPECT_EQ(grid->aliveRowCount(), grid->rowsInReach());
  EXPECT_EQ(toldVisible(), onScreen());
  std::set<std::string> both = top;
  for (const std::string& key : onScreen()) both.insert(key);
  // The seen set only grows, so a cell reported visible during the jump would remain in it and
  // break the equality.
  EXPECT_EQ(seen, both) << "a jump to the end passes no cell on the way";
  list_test::screenshot(window, "grid_list_view_end");
}

// What a change keeps: full rows whose items stay keep their cells; a row whose items changed (the
// short last row filled, a row after a removed item, a new column count) is made again.
TEST_F(GridListViewTest, ChangesRebuildOnlyTheRowsWhoseItemsChanged) {
  struct Case {
    const char* what;
    std::vector<std::string> after;
    int columns;
    std::vector<std::string> kept;     // cells that keep their widgets
    std::vector<std::string> remade;   // cells made anew
  };
  std::vector<std::string> removed = keysFrom(0, 10);
  removed.erase(removed.begin() + 5);
  // Rows are compared as a whole. Without c5 the second row becomes c4, c6, c7, c8, so even c4,
  // which did not move, is made again, and c9 ends up alone in the third row. Appending fills the
  // row c8, c9 up to c11, so those two are remade while the full rows above keep their cells.
  const std::vector<Case> cases = {
      {"appending", keysFrom(0, 15), 4, {"c0", "c3", "c4", "c7"}, {"c8", "c9"}},
      {"removing c5", removed, 4, {"c0", "c3"}, {"c4", "c6", "c9"}},
      {"three columns", keysFrom(0, 10), 3, {}, {"c0", "c4", "c9"}},
      {"fewer rows of wider cells", keysFrom(0, 3), 6, {}, {"c0", "c2"}},
      {"the same items again", keysFrom(0, 10), 4, {"c0", "c4", "c8", "c9"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(keysFrom(0, 10), 4, true);
    std::map<std::string, int> before;
    // Serials are stored rather than widget pointers, since the change may free the widgets.
    for (const std::string& key : keysFrom(0, 10)) before[key] = serialOf(cell(key));
    set(c.after, c.columns);
    for (const std::string& key : c.kept) EXPECT_EQ(serialOf(cell(key)), before[key]) << key;
    for (const std::string& key : c.remade) {
      EXPECT_NE(serialOf(cell(key)), 0) << key;
      EXPECT_NE(serialOf(cell(key)), before[key]) << key;
    }
    EXPECT_EQ(liveRows().size(), c.after.size()) << "no cell is left behind";
    // Each case builds a new grid, so the old one leaves the window first.
    window.remove();
    grid.reset();
  }
}

TEST_F(GridListViewTest, OneColumnWithNaturalHeightsIsAPlainList) {
  build(keysFrom(0, 300), 1, false, 5);
  for (int i = 0; i < 4; ++i) {
    Gtk::Widget* row = cell("c" + std::to_string(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->get_allocated_height(), height(i)) << i;
    EXPECT_EQ(row->get_allocated_width(), 400);
  }
  int y0 = 0;
  int y1 = 0;
  int x = 0;
  cell("c0")->translate_coordinates(*grid, 0, 0, x, y0);
  cell("c1")->translate_coordinates(*grid, 0, 0, x, y1);
  // For the first row this is 20 + 5 = 25 px between the two tops.
  EXPECT_EQ(y1 - y0, height(0) + 5) << "the gap lies under every row";
  EXPECT_LT(liveRows().size(), 60u);
}

}  // namespace
