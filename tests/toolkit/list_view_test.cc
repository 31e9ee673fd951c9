#include "toolkit/list_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/gtk/gtk_warnings.h"
#include "tests/toolkit/list_test_rows.h"

namespace {

using list_test::Model;

// A list taken out of its window (a page kept under another) still follows its rows: a scroll then
// must not reach GTK's overlay scrollbar of the window it left, which is gone.
TEST(ListViewTest, AListOutOfItsWindowScrollsWithoutAToolkitCritical) {
  list_test::GtkUp gtk;
  Model model;
  model.append(200);
  Gtk::Window window;
  window.set_default_size(400, 500);
  auto list = std::make_unique<toolkit::ListView>(toolkit::ListView::Direction::Forward, model.rows());
  list->setItemCount(static_cast<int>(model.keys.size()));
  window.add(*list);
  list_test::showAndSettle(window);
  list->setOffset(300);
  list_test::settle();

  plimo::testing::GtkWarnings warnings;
  window.remove();
  ASSERT_FALSE(list->get_realized());
  list->setOffset(900);
  model.insertAt(0, 5);
  list->setItemCount(static_cast<int>(model.keys.size()));
  list_test::settle();
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();

  // Back in a window it scrolls as before.
  window.add(*list);
  list_test::showAndSettle(window);
  list->setOffset(1200);
  list_test::settle();
  EXPECT_EQ(list->offset(), 1200);
  EXPECT_EQ(warnings.count(), 0u) << warnings.text();
  window.remove();
  list.reset();
}

}  // namespace
