// The room line in a real window: a live room's line is a button that joins, an ended one is plain
// text; server text stays plain.
#include "app/controls/room_line.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/pointer_cursor.h"
#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

using testing::settle;

// Shows a tappable and a plain room line side by side and tells them apart by searching their
// widget trees for a button. The search is depth first, tries the root itself before its children,
// and gives null when nothing matches.
template <class W>
W* findOf(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<W*>(&root)) return hit;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (W* hit = findOf<W>(*child)) return hit;
    }
  }
  return nullptr;
}

TEST(RoomLineView, ALiveRoomsLineIsAButtonThatJoinsAndAnEndedOneIsText) {
  testing::ThemeOnScreen theme;
  installPointerCursors();
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 12);
  column.set_border_width(16);
  // Declared before the line whose callback captures it by reference, so it outlives that line.
  int taps = 0;
  // The tags must come back literally from the label; parsed as markup, they would be missing from
  // its text.
  RoomLine live("Cuộc gọi nhóm đã bắt đầu <b>ngay</b>", [&] { ++taps; });
  RoomLine ended("Cuộc gọi nhóm đã kết thúc", nullptr);
  column.pack_start(live, Gtk::PACK_SHRINK);
  column.pack_start(ended, Gtk::PACK_SHRINK);
  window.add(column);
  window.set_default_size(360, 120);
  window.show_all();
  settle();

  EXPECT_TRUE(live.tappable());
  EXPECT_FALSE(ended.tappable());
  EXPECT_EQ(live.label().get_text(), "Cuộc gọi nhóm đã bắt đầu <b>ngay</b>");
  Gtk::Button* button = findOf<Gtk::Button>(live);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->get_name(), RoomLine::kKey);
  EXPECT_EQ(pointerCursorFor(*button), PointerCursor::click);
  EXPECT_EQ(findOf<Gtk::Button>(ended), nullptr);
  // Emits the signal directly, so the callback has run by the time the count is read.
  button->clicked();
  EXPECT_EQ(taps, 1);
  testing::savePicture(testing::snapshot(window), "room_line");
}

}  // namespace
}  // namespace plimo
