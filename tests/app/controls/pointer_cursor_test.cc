// The theme's pointer cursors over real widgets, with the real pointer moved on the display.
#include "app/controls/pointer_cursor.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

using testing::cursorUnderPointer;
using testing::pointAt;
using testing::settle;

// Points at widgets in a shown window and compares the cursor the display reports with a hand or
// an arrow. The fixture installs the cursor rules first, then shows one window of enabled,
// disabled and nested controls and settles. Tests change sensitivity or visibility and settle
// again before reading. The list box test builds its own window instead.
class PointerCursors : public ::testing::Test {
 protected:
  void SetUp() override {
    installPointerCursors();
    _box.set_spacing(20);
    _box.set_border_width(20);
    _disabled.set_sensitive(false);
    _box.add(_enabled);
    _box.add(_disabled);
    _box.add(_switch);
    _box.add(_label);
    _frame.add(_nested);
    _box.add(_frame);
    _window.add(_box);
    _window.show_all();
    settle();
  }

  // Declared first so it is destroyed last, after the box and controls it shows.
  Gtk::Window _window;
  Gtk::Box _box{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button _enabled{"Gửi"};
  Gtk::Button _disabled{"Xoá"};
  Gtk::Switch _switch;
  Gtk::Label _label{"Không bấm được"};
  Gtk::Frame _frame;
  Gtk::CheckButton _nested{"Nhớ tôi"};
};

TEST_F(PointerCursors, HandOverEnabledClickablesArrowOverDisabledOnes) {
  struct Case {
    const char* what;
    Gtk::Widget* widget;
    GdkCursorType shown;
  } cases[] = {
      {"enabled button", &_enabled, GDK_HAND2},
      {"disabled button", &_disabled, GDK_LEFT_PTR},
      {"switch", &_switch, GDK_HAND2},
      {"label", &_label, GDK_LEFT_PTR},
      {"check button in a frame", &_nested, GDK_HAND2},
  };
  // Expected cursors alternate between hand and arrow, so one left over from the previous widget
  // fails the next case.
  for (const Case& c : cases) {
    pointAt(*c.widget);
    EXPECT_EQ(cursorUnderPointer(), c.shown) << c.what;
  }
}

TEST_F(PointerCursors, FollowsTheWidgetTurningDisabledAndBack) {
  pointAt(_enabled);
  // The pointer stays where it is: the cursor has to change without any motion.
  _enabled.set_sensitive(false);
  settle();
  EXPECT_EQ(cursorUnderPointer(), GDK_LEFT_PTR);
  _enabled.set_sensitive(true);
  settle();
  EXPECT_EQ(cursorUnderPointer(), GDK_HAND2);

  pointAt(_nested);
  // The check button's own flag stays on, but GTK counts a widget as insensitive when an ancestor
  // is.
  _frame.set_sensitive(false);  // disabled through its parent
  settle();
  EXPECT_EQ(cursorUnderPointer(), GDK_LEFT_PTR);
  _frame.set_sensitive(true);
  settle();
  EXPECT_EQ(cursorUnderPointer(), GDK_HAND2);
}

TEST_F(PointerCursors, AWidgetShownLaterTakesItsCursorWhenMapped) {
  Gtk::Button late("Sau");
  late.set_sensitive(false);
  _box.add(late);
  late.show();
  settle();
  pointAt(late);
  EXPECT_EQ(cursorUnderPointer(), GDK_LEFT_PTR);
  late.hide();
  // Enabled while hidden, so the hand can only come with the second showing; the pointer is not
  // moved again.
  late.set_sensitive(true);
  late.show();
  settle();
  EXPECT_EQ(cursorUnderPointer(), GDK_HAND2);
}

// List tiles: the rows of a list box share its window; the cursor follows the row under the pointer.
TEST(PointerCursorsOverRows, HandOverActivatableEnabledRowsArrowElsewhere) {
  installPointerCursors();
  Gtk::Window window;
  Gtk::ListBox list;
  Gtk::Label labels[3] = {Gtk::Label("Giao diện"), Gtk::Label("Phiên bản 0.0.86"), Gtk::Label("Xoá tài khoản")};
  for (auto& label : labels) {
    label.set_size_request(240, 40);
    // GTK wraps each appended label in a row of its own, which is what get_row_at_index returns
    // below.
    list.append(label);
  }
  list.get_row_at_index(1)->set_activatable(false);  // a row that only shows something
  list.get_row_at_index(2)->set_sensitive(false);
  window.add(list);
  window.show_all();
  settle();
  struct Case {
    int row;
    GdkCursorType shown;
  } cases[] = {{0, GDK_HAND2}, {1, GDK_LEFT_PTR}, {2, GDK_LEFT_PTR}, {0, GDK_HAND2}};
  for (const Case& c : cases) {
    pointAt(*list.get_row_at_index(c.row));
    EXPECT_EQ(cursorUnderPointer(), c.shown) << c.row;
  }
}

}  // namespace
}  // namespace plimo
