// The copyable account id: the widened hit square (moved inside the region edge by edge before it is
// cut), and in a real window a click near the 13 px label, inside the card, copies the digits alone
// and wins over the name under it, while a click outside the card never reaches the label.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/controls/copyable_id.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

struct HitCase {
  const char* what;
  double width, height;  // the label
  HitRect bounds;        // the region, seen from the label
  double x, y;
  bool hit;
};

TEST(CopyableIdHitTest, TheWidenedSquareMovesInsideTheRegionBeforeItIsCut) {
  const HitRect roomy{-40, -40, 300, 120};
  const HitCase cases[] = {
      {"on the label", 60, 13, roomy, 30, 6, true},
      {"10 px below the label", 60, 13, roomy, 30, 23, true},
      {"just past the 44 px square", 60, 13, roomy, 30, 29, false},
      {"above, inside the square", 60, 13, roomy, 30, -15, true},
      {"a label wider than 44 keeps its width", 60, 13, roomy, -1, 6, false},
      {"a narrow label grows to 44", 20, 13, roomy, -11, 6, true},
      {"a narrow label, past 44", 20, 13, roomy, -13, 6, false},
      // Two pixels from the card's corner: the square (x -12..32) moves to -2..42 instead of being cut.
      {"moved inward, far corner", 20, 13, HitRect{-2, -2, 300, 120}, 40, 40, true},
      {"outside the card", 20, 13, HitRect{-2, -2, 300, 120}, -3, 5, false},
      // A region smaller than the square: moved right, then back left, then cut to the region.
      {"small region, inside", 20, 13, HitRect{-5, -5, 30, 20}, 24, 14, true},
      {"small region, outside it", 20, 13, HitRect{-5, -5, 30, 20}, -10, 0, false},
      {"small region, past its bottom", 20, 13, HitRect{-5, -5, 30, 20}, 10, 16, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widenedHit(c.width, c.height, c.bounds, c.x, c.y), c.hit) << c.what;
  }
}

class CopyableIdWindowTest : public ::testing::Test {
 protected:
  CopyableIdWindowTest() : id(1234, [this](const std::string& text) { notices.push_back(text); }) {
    name.set_label("Anna");
    name.signal_clicked().connect([this] { ++nameClicks; });
    column.pack_start(name, Gtk::PACK_SHRINK);
    column.pack_start(id, Gtk::PACK_SHRINK);
    column.set_margin_top(30);
    column.set_margin_bottom(30);
    column.set_margin_start(30);
    region.add(column);
    outer.pack_start(region, Gtk::PACK_SHRINK);
    outer.set_margin_top(40);
    outer.set_margin_start(40);
    window.add(outer);
    window.set_default_size(400, 300);
    window.show_all();
    runUntil([&] { return id.get_mapped() && id.get_allocated_height() > 1; }, std::chrono::seconds(5));
    settle();
    Gtk::Clipboard::get()->set_text("before");
  }

  // Moves the real pointer to (x, y) of the label's own coordinates, then presses and releases the
  // first button there through GTK's own event handling, from the GDK window under the pointer.
  void clickNearLabel(double x, double y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int originX = 0, originY = 0;
    gdk_window_get_origin(window.get_window()->gobj(), &originX, &originY);
    int wx = 0, wy = 0;
    id.translate_coordinates(window, int(x), int(y), wx, wy);
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), originX + wx, originY + wy);
    gdk_display_sync(display);
    runUntil([&] {
      int seenX = 0, seenY = 0;
      gdk_device_get_position(pointer, nullptr, &seenX, &seenY);
      return seenX == originX + wx && seenY == originY + wy;
    }, std::chrono::seconds(2));
    settle(std::chrono::milliseconds(50));
    double ex = 0, ey = 0;
    GdkWindow* under = gdk_device_get_window_at_position_double(pointer, &ex, &ey);
    ASSERT_NE(under, nullptr);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(under));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = ex;
      event->button.y = ey;
      event->button.x_root = originX + wx;
      event->button.y_root = originY + wy;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    settle();
  }
  std::string clipboard() { return Gtk::Clipboard::get()->wait_for_text(); }

  ThemeOnScreen theme;
  Gtk::Window window;
  Gtk::Box outer{Gtk::ORIENTATION_VERTICAL, 0};
  CopyableIdHitRegion region;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button name;
  CopyableId id;
  std::vector<std::string> notices;
  int nameClicks = 0;
};

TEST_F(CopyableIdWindowTest, AClickBelowTheLabelInsideTheCardCopiesTheDigitsOnce) {
  const int below = id.get_allocated_height() + 10;
  int rx = 0, ry = 0;
  id.translate_coordinates(region, 5, below, rx, ry);
  EXPECT_EQ(region.targetAt(rx, ry), &id);
  clickNearLabel(5, below);
  EXPECT_EQ(clipboard(), "1234");
  EXPECT_EQ(notices, std::vector<std::string>{"Đã chép ID"});
  EXPECT_EQ(nameClicks, 0);
  const auto shot = snapshot(window);
  savePicture(shot, "copyable_id_card");
}

TEST_F(CopyableIdWindowTest, TheWidenedZoneOverTheNameGoesToTheLabel) {
  // Just above the label, over the name's button.
  clickNearLabel(5, -3);
  EXPECT_EQ(nameClicks, 0);
  EXPECT_EQ(clipboard(), "1234");
  EXPECT_EQ(notices.size(), 1u);
  // Higher up on the name, outside the square: the name takes it.
  clickNearLabel(5, -(name.get_allocated_height() - 2));
  EXPECT_EQ(nameClicks, 1);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(CopyableIdWindowTest, AClickOutsideTheCardNeverReachesTheLabel) {
  // The card ends 30 px below the label; 31 px below is outside it, so is 31 px to its left.
  const int h = id.get_allocated_height();
  clickNearLabel(5, h + 31);
  clickNearLabel(-31, 5);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(clipboard(), "before");
}

}  // namespace
}  // namespace plimo::testing
