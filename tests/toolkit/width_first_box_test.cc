// A row shares out only the width it was given when its expanding child is a WidthFirstBox, even
// though what that box holds asks for more width the lower it is (as wrapping text does).

#include "toolkit/width_first_box.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>

namespace {

// Keeps a fixed area: the lower it is laid out, the wider it asks to be.
class AreaKeeper : public Gtk::DrawingArea {
 public:
  static constexpr int kArea = 80000;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_WIDTH_FOR_HEIGHT; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = 100;
    natural = 300;
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = 20;
    natural = 200;
  }
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override {
    minimum = natural = kArea / std::max(height, 1);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = kArea / std::max(width, 1);
  }
};

struct Row {
  explicit Row(std::unique_ptr<Gtk::Box> column) : pane(std::move(column)) {
    pane->pack_start(keeper, Gtk::PACK_EXPAND_WIDGET);
    side.set_size_request(200, -1);
    row.pack_start(*pane, Gtk::PACK_EXPAND_WIDGET);
    row.pack_start(side, Gtk::PACK_SHRINK);
    row.show_all();
  }
  // Lays the row out at 600 by 100 as its parent would: asked first, then given its size.
  void layOut() {
    int minimum = 0, natural = 0;
    row.get_preferred_height(minimum, natural);
    row.get_preferred_width_for_height(100, minimum, natural);
    Gtk::Allocation allocation(0, 0, 600, 100);
    row.size_allocate(allocation);
  }
  int sideRight() { return side.get_allocation().get_x() + side.get_allocation().get_width(); }

  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::unique_ptr<Gtk::Box> pane;
  AreaKeeper keeper;
  Gtk::DrawingArea side;
};

TEST(WidthFirstBoxTest, ARowBesideAFixedColumnKeepsWithinItsWidth) {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
  ASSERT_GT(AreaKeeper::kArea / 100, 600) << "at the row's height the content alone wants more than the row";

  // The fault the box is for: a plain column asked at the row's height runs the column off the row.
  Row plain(std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0));
  plain.layOut();
  EXPECT_GT(plain.sideRight(), 600) << "a plain box no longer shows the overflow; this test proves nothing";

  Row fixed(std::make_unique<toolkit::WidthFirstBox>(Gtk::ORIENTATION_VERTICAL, 0));
  fixed.layOut();
  EXPECT_EQ(fixed.pane->get_allocation().get_width(), 400);
  EXPECT_EQ(fixed.side.get_allocation().get_x(), 400);
  EXPECT_EQ(fixed.sideRight(), 600) << "the column stays within the row";
}

}  // namespace
