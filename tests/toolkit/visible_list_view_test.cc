/*
 * Puts a list widget in a window and checks which row widgets it keeps, where it lays them and
 * which of them may animate. The fixture tests share one model of rows and create the list through
 * build(), so calling it again replaces the list in the same window as a rebuilt screen would.
 * They let the window settle after moving the offset or changing the items, then read row boxes
 * and widgets. The last test stands apart, with its own window and labels whose height depends on
 * the width they get.
 */
#include "toolkit/visible_list_view.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "app/async/virtual_clock.h"
#include "toolkit/implicit_animation.h"
#include "tests/toolkit/list_test_rows.h"

namespace {

using list_test::liveRows;
using list_test::Model;
using list_test::settle;

// 300 rows in a 400 x 500 window.
class VisibleListViewTest : public ::testing::Test {
 protected:
  // Fills the model but makes no list: each test calls build(), which can take an offset store and
  // a key.
  void SetUp() override {
    model.append(300);
    window.set_default_size(400, 500);
  }
  void TearDown() override {
    // The list leaves the window before it is deleted, and the row check comes last because
    // deleting the list is what should free the rows.
    window.remove();
    list.reset();
    EXPECT_TRUE(liveRows().empty());
  }
  void build(toolkit::ListOffsets* offsets = nullptr, const std::string& storageKey = "") {
    if (list) window.remove();
    // The new list is constructed before the assignment deletes the old one, which has already
    // left the window.
    list = std::make_unique<toolkit::VisibleListView>(model.rows(), offsets, storageKey);
    list->setItemCount(static_cast<int>(model.keys.size()));
    window.add(*list);
    list_test::showAndSettle(window);
  }
  // Every alive row animates exactly while it intersects the visible area.
  void expectOnlyVisibleRowsAnimate(const std::string& where) {
    auto visible = list->visibleKeys();
    std::set<std::string> on(visible.begin(), visible.end());
    ASSERT_FALSE(on.empty()) << where;
    // With more rows alive than visible, the loop below is sure to meet a row that must not
    // animate.
    ASSERT_GT(list->aliveRowCount(), on.size()) << where << ": rows are kept alive off screen too";
    for (const auto& key : model.keys) {
      Gtk::Widget* row = list->rowWidget(key);
      if (row == nullptr) continue;
      EXPECT_EQ(toolkit::animationsAllowed(*row), on.count(key) == 1) << where << ": " << key;
    }
  }

  // Declared first, so it is constructed before the window and destroyed after it.
  list_test::GtkUp gtk;
  Model model;
  Gtk::Window window;
  std::unique_ptr<toolkit::VisibleListView> list;
};

TEST_F(VisibleListViewTest, RowsAnimateOnlyWhileOnScreen) {
  build();
  // Item 0 at the top.
  EXPECT_NEAR(list->rowBox(model.keys[0])->top, 0, 1);
  expectOnlyVisibleRowsAnimate("at the top");
  std::string first = model.keys[0];
  EXPECT_TRUE(toolkit::animationsAllowed(*list->rowWidget(first)));
  // Read at offset 0, a row's bottom edge is also the offset that hides the row exactly; the extra
  // pixel clears the edge.
  list->setOffset(list->rowBox(model.keys[3])->bottom + 1);  // rows 0 to 3 just out of view
  settle();
  ASSERT_NE(list->rowWidget(first), nullptr) << "still alive within the margin";
  EXPECT_FALSE(toolkit::animationsAllowed(*list->rowWidget(first))) << "scrolled just out of view, it stops";
  expectOnlyVisibleRowsAnimate("scrolled a little");
  list_test::screenshot(window, "visible_list_view_scrolled");
  list->setOffset(0);
  settle();
  EXPECT_TRUE(toolkit::animationsAllowed(*list->rowWidget(first))) << "scrolled back, it runs again";
  expectOnlyVisibleRowsAnimate("back at the top");
}

TEST_F(VisibleListViewTest, AnAnimationInARowOffScreenJumpsToItsEnd) {
  build();
  list->setOffset(list->rowBox(model.keys[2])->bottom + 1);
  settle();
  // Nothing advances this clock, so a fade can reach its end here only by jumping there.
  plimo::async::VirtualClock clock;
  toolkit::ClockTicks ticks(clock);
  Gtk::Widget* off = list->rowWidget(model.keys[1]);
  Gtk::Widget* on = list->rowWidget(list->visibleKeys().front());
  ASSERT_NE(off, nullptr);
  toolkit::ImplicitOpacity offFade(ticks, *off, std::chrono::milliseconds(200), toolkit::Curve::linear());
  toolkit::ImplicitOpacity onFade(ticks, *on, std::chrono::milliseconds(200), toolkit::Curve::linear());
  offFade.animateTo(0.5);
  onFade.animateTo(0.5);
  EXPECT_FALSE(offFade.running());
  // Half opacity without any time passing shows that the end value was applied, not that the fade
  // was merely dropped.
  EXPECT_NEAR(off->get_opacity(), 0.5, 0.01);
  EXPECT_TRUE(onFade.running());
}

TEST_F(VisibleListViewTest, AMovedRowKeepsItsWidgetAndARebuiltListItsOffset) {
  toolkit::ListOffsets offsets;
  build(&offsets, "folder-list-people-all");
  list->setOffset(777);
  settle();
  auto visible = list->visibleKeys();
  ASSERT_GE(visible.size(), 5u);
  std::string key = visible[1];
  int widget = list_test::serialOf(list->rowWidget(key));
  // The row moves below two others on screen, as a chat that got a new message moves up.
  model.removeAt(model.index.at(key));
  // With five visible rows 0 1 2 3 4, taking out 1 and inserting it after 3 gives 0 2 3 1 4. The
  // two box checks below test both seams: 1 under 3, and 2 under 0.
  model.keys.insert(model.keys.begin() + model.index.at(visible[3]) + 1, key);
  model.reindex();
  list->setItemCount(static_cast<int>(model.keys.size()));
  settle();
  EXPECT_EQ(list_test::serialOf(list->rowWidget(key)), widget);
  EXPECT_NEAR(list->rowBox(key)->top, list->rowBox(visible[3])->bottom, 1);
  EXPECT_NEAR(list->rowBox(visible[2])->top, list->rowBox(visible[0])->bottom, 1);
  // Sets a known offset again before the rebuild, whatever the reordering did to it.
  list->setOffset(777);
  settle();
  build(&offsets, "folder-list-people-all");
  EXPECT_NEAR(list->offset(), 777, 0.5) << "the rebuilt list starts where the old one was";
  build(&offsets, "folder-list-bot-all");
  EXPECT_EQ(list->offset(), 0) << "another key starts at the top";
}

TEST(ListViewLabelsTest, WrappedRowsGetTheHeightTheyNeedAtTheListsWidthAndNeverOverlap) {
  list_test::GtkUp gtk;
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string text = "Tin nhắn " + std::to_string(i) + ":";
    // Neighbouring rows differ widely in length: row 5 gets 65 extra words, row 6 gets 78 % 70 =
    // 8.
    for (int w = 0; w < (i * 13) % 70; ++w) text += " chữ";
    texts.push_back(text);
  }
  toolkit::ListRows rows{[](int i) { return "t" + std::to_string(i); },
                         [&](const std::string& key) -> std::optional<int> { return std::stoi(key.substr(1)); },
                         [&](int i) -> Gtk::Widget* {
                           auto* label = new Gtk::Label(texts[i]);
                           label->set_line_wrap(true);
                           label->set_xalign(0);
                           label->set_margin_top(4);
                           label->set_margin_bottom(4);
                           return label;
                         }};
  Gtk::Window window;
  window.set_default_size(360, 480);
  toolkit::VisibleListView list(rows);
  list.setPadding({10, 10, 6, 6});
  list.setItemCount(static_cast<int>(texts.size()));
  window.add(list);
  list_test::showAndSettle(window);
  for (double offset : {0.0, 2000.0}) {
    list.setOffset(offset);
    settle();
    auto keys = list.visibleKeys();
    ASSERT_GE(keys.size(), 3u);
    for (size_t i = 0; i < keys.size(); ++i) {
      Gtk::Widget* row = list.rowWidget(keys[i]);
      int min = 0;
      int natural = 0;
      // The window's 360 px less 10 px of padding on each side leaves 340. The natural height
      // returned includes the label's 4 px margins above and below, so it matches the row's box,
      // while the allocation is 8 px shorter.
      row->get_preferred_height_for_width(360 - 20, min, natural);
      EXPECT_EQ(row->get_allocated_width(), 340) << keys[i];
      auto box = list.rowBox(keys[i]);
      EXPECT_EQ(box->bottom - box->top, natural) << keys[i];
      EXPECT_EQ(row->get_allocated_height(), natural - 8) << keys[i] << ": GTK takes the margins off";
      // Visible keys run from top to bottom here, so each row must start where the previous one
      // ends.
      if (i > 0) EXPECT_NEAR(list.rowBox(keys[i])->top, list.rowBox(keys[i - 1])->bottom, 0.5) << keys[i];
    }
  }
  list_test::screenshot(window, "list_view_wrapped_labels");
  auto* canvas = list.get_child();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(atk_object_get_role(canvas->get_accessible()->gobj()), ATK_ROLE_LIST);
  window.remove();
}

}  // namespace
