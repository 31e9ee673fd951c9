#include "toolkit/two_sided_list.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/toolkit/list_test_rows.h"

namespace {

using list_test::liveRows;
using list_test::Model;
using list_test::settle;

// A 400 x 600 window holding a two-sided list over 10,000 rows of mixed heights (28 to 124 px).
class TwoSidedListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.append(10000);
    list = std::make_unique<toolkit::TwoSidedList>(model.rows());
    window.set_default_size(400, 600);
    window.add(*list);
    list->setItemCount(static_cast<int>(model.keys.size()));
    list_test::showAndSettle(window);
  }
  void TearDown() override {
    window.remove();
    list.reset();
    EXPECT_TRUE(liveRows().empty()) << "row widgets outlived their list";
  }

  void update() {
    list->setItemCount(static_cast<int>(model.keys.size()));
    settle();
  }
  // Every row widget that exists belongs to the list, and the list holds no more rows than intersect
  // the visible area widened by the margin.
  void expectOnlyRowsInReach(const std::string& where) {
    EXPECT_EQ(liveRows().size(), list->aliveRowCount()) << where;
    EXPECT_LE(list->aliveRowCount(), list->rowsInReach()) << where;
    EXPECT_GT(list->aliveRowCount(), 0u) << where;
    // 600 px plus 250 px on each side over rows of at least 28 px.
    EXPECT_LE(list->aliveRowCount(), (600u + 2 * 250u) / 28u + 2) << where;
  }
  std::string topVisible() {
    auto keys = list->visibleKeys();
    return keys.empty() ? "" : keys.back();  // the oldest visible row is the top one
  }

  list_test::GtkUp gtk;
  Model model;
  Gtk::Window window;
  std::unique_ptr<toolkit::TwoSidedList> list;
};

TEST_F(TwoSidedListTest, KeepsOnlyTheRowsInReachAliveWhereverItScrolls) {
  EXPECT_EQ(list->viewportHeight(), 600);
  expectOnlyRowsInReach("at the newest end");
  EXPECT_TRUE(list->atStart());
  // Without an origin the newest row sits on the bottom edge.
  auto newest = list->rowBox(model.keys[0]);
  ASSERT_TRUE(newest);
  EXPECT_NEAR(newest->bottom, 600, 1);
  for (double offset : {300.0, 5000.0, 123456.0, 40000.0, 0.0}) {
    list->setOffset(offset);
    settle();
    EXPECT_NEAR(list->offset(), offset, 0.5);
    expectOnlyRowsInReach("at offset " + std::to_string(offset));
  }
  list->setOffset(1e9);
  settle();
  EXPECT_NEAR(list->offset(), list->maxOffset(), 0.5);
  auto oldest = list->rowBox(model.keys.back());
  ASSERT_TRUE(oldest) << "the far end shows the oldest row";
  EXPECT_NEAR(oldest->top, 0, 1);
  expectOnlyRowsInReach("at the oldest end");
}

TEST_F(TwoSidedListTest, AnOriginPutsOffsetZeroOnTheOriginRowsBottomEdge) {
  for (int target : {7000, 3, 9999, 0}) {
    std::string key = model.keys[target];
    list->jumpTo(key);
    settle();
    EXPECT_EQ(list->origin(), key);
    EXPECT_EQ(list->offset(), 0) << key;
    auto box = list->rowBox(key);
    ASSERT_TRUE(box) << key;
    EXPECT_NEAR(box->bottom, 600, 1) << key;
    EXPECT_NEAR(box->bottom - box->top, Model::mixedHeight(target), 0.5) << key;
    expectOnlyRowsInReach("around " + key);
    // Newer rows below the line exist only within the margin.
    for (const auto& alive : liveRows()) {
      int index = model.index.at(alive);
      auto row = list->rowBox(alive);
      ASSERT_TRUE(row);
      if (index < target) EXPECT_LT(row->top, 600 + 250 + 1) << alive;
    }
  }
  list->setOrigin(std::nullopt);
  settle();
  EXPECT_NEAR(list->rowBox(model.keys[0])->bottom, 600, 1);
}

TEST_F(TwoSidedListTest, RowsArrivingAtEitherEndLeaveTheTopRowWhereItWas) {
  struct Case {
    const char* name;
    bool origin;
    bool newest;  // at the newest end (else at the older end: an older page loaded)
    bool hold;
    bool atOldestEnd = false;
  };
  for (const Case& c : {Case{"fifty newest with an origin", true, true, false},
                        Case{"fifty newest without an origin, holding the top row", false, true, true},
                        Case{"an older page with an origin", true, false, false},
                        Case{"an older page without an origin", false, false, false},
                        Case{"an older page while at the oldest end", false, false, false, true}}) {
    SCOPED_TRACE(c.name);
    list->setOrigin(c.origin ? std::optional<std::string>(model.keys[4000]) : std::nullopt);
    settle();
    list->setOffset(c.atOldestEnd ? 1e9 : 2500);  // reading older rows
    settle();
    std::string top = topVisible();
    ASSERT_FALSE(top.empty());
    auto before = list->rowBox(top);
    int widget = list_test::serialOf(list->rowWidget(top));
    model.insertAt(c.newest ? 0 : static_cast<int>(model.keys.size()), 50);
    if (c.hold) ASSERT_TRUE(list->holdRow(top));
    update();
    auto after = list->rowBox(top);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->top, before->top, 1);
    EXPECT_EQ(list_test::serialOf(list->rowWidget(top)), widget);
    EXPECT_EQ(topVisible(), top);
    expectOnlyRowsInReach("after the insert");
  }
}

// A reader at the newest end stays there as rows arrive: the newest row stands on the bottom edge
// whatever its measured height, and a held row never pushes a list that fits its window past its
// ends.
TEST_F(TwoSidedListTest, RowsArrivingAtTheNewestEndShowWhileTheReaderIsThere) {
  struct Case {
    const char* name;
    int rows;  // rows before the arrival
    bool hold;
  };
  for (const Case& c : {Case{"a list shorter than the window", 3, false},
                        Case{"a list shorter than the window, holding the top row", 3, true},
                        Case{"a long list", 10000, false}}) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.append(c.rows);
    update();
    ASSERT_TRUE(list->atStart());
    const std::string top = topVisible();
    for (int arrival = 0; arrival < 3; ++arrival) {
      // Never the 48 px the list assumes before it measures a row.
      model.insertAt(0, 1);
      const int height = 70 + 25 * arrival;
      model.heights[model.keys[0]] = height;
      if (c.hold) ASSERT_TRUE(list->holdRow(top));
      update();
      EXPECT_TRUE(list->atStart()) << "arrival " << arrival << ": offset " << list->offset();
      EXPECT_GE(list->offset(), list->minOffset() - 0.5);
      EXPECT_LE(list->offset(), list->maxOffset() + 0.5);
      auto newest = list->rowBox(model.keys[0]);
      ASSERT_TRUE(newest);
      EXPECT_NEAR(newest->bottom, 600, 1) << "arrival " << arrival;
      EXPECT_NEAR(newest->bottom - newest->top, height, 0.5);
    }
  }
  // The reader still leaves the end by less than a pixel at a time (a slow touchpad).
  auto adjustment = list->get_vadjustment();
  for (int step = 0; step < 4; ++step) {
    adjustment->set_value(adjustment->get_value() - 0.5);
    settle();
  }
  EXPECT_NEAR(list->offset(), 2, 0.01);
}

TEST_F(TwoSidedListTest, AnOriginKeyAndGenerationDecideWhetherTheRowsAreLaidOutAfresh) {
  list->update(static_cast<int>(model.keys.size()), model.keys[300], 1);
  settle();
  list->setOffset(900);
  settle();
  // The same origin in the same generation: a rebuild keeps the reader's place.
  model.insertAt(0, 2);
  list->update(static_cast<int>(model.keys.size()), model.keys[302], 1);
  settle();
  EXPECT_NEAR(list->offset(), 900, 0.5);
  // A new generation (the same row chosen again by a jump): laid out afresh at offset 0.
  list->update(static_cast<int>(model.keys.size()), model.keys[302], 2);
  settle();
  EXPECT_EQ(list->offset(), 0);
  EXPECT_NEAR(list->rowBox(model.keys[302])->bottom, 600, 1);
}

TEST_F(TwoSidedListTest, AnOriginRowThatGoesIsMovedFirstOrDropped) {
  struct Case {
    const char* name;
    bool moveFirst;
  };
  for (const Case& c : {Case{"moved to a visible row first", true}, Case{"dropped", false}}) {
    SCOPED_TRACE(c.name);
    list->setOrigin(model.keys[2000]);
    settle();
    list->setOffset(-200);  // the origin and some newer rows on screen
    settle();
    std::string gone = model.keys[2000];
    auto keys = list->visibleKeys();
    std::string other = keys.back() == gone ? keys.front() : keys.back();
    double otherTop = list->rowBox(other)->top;
    if (c.moveFirst) ASSERT_TRUE(list->moveOrigin(other));
    model.removeAt(model.index.at(gone));
    update();
    EXPECT_EQ(liveRows().count(gone), 0u);
    if (c.moveFirst) {
      EXPECT_EQ(list->origin(), other);
      EXPECT_NEAR(list->rowBox(other)->top, otherTop, 1) << "the view did not move";
    } else {
      EXPECT_FALSE(list->origin());
      EXPECT_TRUE(list->atStart()) << "back at the newest end";
      EXPECT_NEAR(list->rowBox(model.keys[0])->bottom, 600, 1);
    }
  }
}

TEST_F(TwoSidedListTest, ARowKeepsItsWidgetWhileItsKeyStaysAndFreesItWhenRemoved) {
  list->setOrigin(model.keys[500]);
  settle();
  auto visible = list->visibleKeys();
  ASSERT_GE(visible.size(), 4u);
  std::map<std::string, int> widgets;
  for (const auto& key : visible) widgets[key] = list_test::serialOf(list->rowWidget(key));
  std::string removed = visible[2];
  // Rows arrive on both sides and one visible row goes.
  model.insertAt(0, 3);
  model.insertAt(model.index.at(visible[1]) + 1, 1);
  model.removeAt(model.index.at(removed));
  update();
  EXPECT_EQ(list->rowWidget(removed), nullptr);
  EXPECT_EQ(liveRows().count(removed), 0u) << "the removed row's widget was freed";
  for (const auto& [key, widget] : widgets) {
    if (key != removed) EXPECT_EQ(list_test::serialOf(list->rowWidget(key)), widget) << key;
  }
  expectOnlyRowsInReach("after the change");
}

TEST_F(TwoSidedListTest, FirstMeasurementsNeverMoveTheRowsOnScreen) {
  // Far from everything laid out so far, the rows between the line and the screen are estimates;
  // scrolling back measures them as they come into reach.
  list->setOffset(150000);
  settle();
  for (int step = 0; step < 40; ++step) {
    std::string top = topVisible();
    double before = list->rowBox(top)->top;
    list->setOffset(list->offset() - 60);
    settle();
    auto after = list->rowBox(top);
    ASSERT_TRUE(after) << "step " << step;
    EXPECT_NEAR(after->top, before - 60, 1) << "step " << step;
  }
}

TEST_F(TwoSidedListTest, AHeightChangeIsReportedAndTheCorrectionSourceKeepsTheReaderStill) {
  struct Case {
    const char* name;
    bool correct;
    double moved;  // how far the top visible row moves down when a newer row grows by 30 px
  };
  for (const Case& c : {Case{"uncorrected", false, -30}, Case{"corrected", true, 0}}) {
    SCOPED_TRACE(c.name);
    list->setOrigin(std::nullopt);
    settle();
    list->setOffset(400);
    settle();
    // A newer row just below the screen, between the line and the rows read.
    std::string grower;
    for (int k = 0; k < 200 && grower.empty(); ++k) {
      auto box = list->rowBox(model.keys[k]);
      if (box && box->top >= 600) grower = model.keys[k];
    }
    if (grower.empty()) grower = model.keys[0];
    std::string top = topVisible();
    double before = list->rowBox(top)->top;
    double pending = 0;
    std::vector<std::tuple<std::string, double, double>> reports;
    sigc::connection connection = list->signal_row_resized().connect([&](const std::string& key, double from, double to) {
      reports.emplace_back(key, from, to);
      if (c.correct) pending += from - to;  // the loss
    });
    list->setCorrectionSource([&] { return std::exchange(pending, 0.0); });
    int height = model.heights.at(grower);
    model.heights[grower] = height + 30;
    static_cast<list_test::TestRow*>(list->rowWidget(grower))->setHeight(height + 30);
    settle();
    connection.disconnect();
    list->setCorrectionSource(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::get<0>(reports[0]), grower);
    EXPECT_EQ(std::get<1>(reports[0]), height);
    EXPECT_EQ(std::get<2>(reports[0]), height + 30);
    EXPECT_NEAR(list->rowBox(top)->top, before + c.moved, 1);
  }
}

TEST_F(TwoSidedListTest, MovingTheOriginToAVisibleRowKeepsTheViewStill) {
  list->setOffset(3000);
  settle();
  auto keys = list->visibleKeys();
  ASSERT_GE(keys.size(), 3u);
  std::string middle = keys[keys.size() / 2];
  std::map<std::string, double> tops;
  for (const auto& key : keys) tops[key] = list->rowBox(key)->top;
  ASSERT_TRUE(list->moveOrigin(middle));
  settle();
  EXPECT_EQ(list->origin(), middle);
  for (const auto& [key, top] : tops) EXPECT_NEAR(list->rowBox(key)->top, top, 1) << key;
  // The offset now counts from the new origin's bottom edge.
  EXPECT_NEAR(list->offset(), list->rowBox(middle)->bottom - 600, 1);
  EXPECT_FALSE(list->moveOrigin("no such row"));
}

TEST_F(TwoSidedListTest, TheWheelAndTheScrollbarMoveTheOffset) {
  list->jumpTo(model.keys[5000]);
  settle();
  std::string origin = model.keys[5000];
  // The wheel, rolled away from the user: towards older rows, so the rows on screen move down.
  for (int notch = 0; notch < 3; ++notch) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(list->get_window()->gobj()));
    event->scroll.direction = GDK_SCROLL_UP;
    event->scroll.x = 100;
    event->scroll.y = 300;
    event->scroll.time = 5000 + notch;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle();
  }
  settle();
  // GTK's wheel step is the page height to the power 2/3, travelled over a few frames; the list's own
  // layouts on those frames must not cut the travel short.
  EXPECT_NEAR(list->offset(), 3 * std::pow(600.0, 2.0 / 3.0), 1);
  auto box = list->rowBox(origin);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->bottom, 600 + list->offset(), 1) << "the origin row moved down with the content";
  expectOnlyRowsInReach("after the wheel");
  // The scrollbar drags the adjustment: down by 1,000 px towards the newest rows.
  auto adjustment = list->get_vadjustment();
  double offset = list->offset();
  adjustment->set_value(adjustment->get_value() + 1000);
  settle();
  EXPECT_NEAR(list->offset(), offset - 1000, 0.5);
  expectOnlyRowsInReach("after the scrollbar");
}

TEST_F(TwoSidedListTest, PaddingLiesAroundTheRowsButNeverUnderTheOrigin) {
  list->setPadding({12, 12, 8, 12});
  settle();
  // Without origin the newest row stands on the leading padding.
  EXPECT_NEAR(list->rowBox(model.keys[0])->bottom, 600 - 8, 1);
  Gtk::Widget* row = list->rowWidget(model.keys[0]);
  EXPECT_EQ(row->get_allocated_width(), 400 - 24);
  EXPECT_EQ(row->get_allocation().get_x(), 12);
  // With an origin, offset 0 is the origin row's own bottom edge; the padding moves to the newest end.
  list->jumpTo(model.keys[20]);
  settle();
  EXPECT_NEAR(list->rowBox(model.keys[20])->bottom, 600, 1);
  list->setOffset(-1e9);
  settle();
  EXPECT_TRUE(list->atStart());
  EXPECT_NEAR(list->rowBox(model.keys[0])->bottom, 600 - 8, 1);
  // The oldest row hangs under the trailing padding.
  list->setOffset(1e9);
  settle();
  EXPECT_NEAR(list->rowBox(model.keys.back())->top, 12, 1);
}

TEST_F(TwoSidedListTest, LooksLikeAListAroundItsOrigin) {
  list->jumpTo(model.keys[7000]);
  list->setOffset(-150);  // a few newer rows below the origin
  settle();
  list_test::screenshot(window, "two_sided_list_origin");
  auto box = list->rowBox(model.keys[7000]);
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->bottom, 450, 1);
}

}  // namespace
