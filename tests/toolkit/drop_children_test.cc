// Rows dropped from a container are freed (gtkmm 3 keeps a removed managed child alive), but only on
// the next idle turn, so a row that asked for its own rebuild outlives its handler.

#include "toolkit/drop_children.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

namespace {

struct CountedLabel : Gtk::Label {
  explicit CountedLabel(int& alive) : Gtk::Label("row"), _alive(alive) { ++_alive; }
  ~CountedLabel() override { --_alive; }
  int& _alive;
};

void initGtk() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
}

void runIdle() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

TEST(DropChildrenTest, RowsLeaveAtOnceAndAreFreedOnTheNextIdleTurn) {
  initGtk();
  int alive = 0;
  Gtk::Box box;
  Gtk::FlowBox flow;
  for (int i = 0; i < 3; ++i) {
    box.pack_start(*Gtk::make_managed<CountedLabel>(alive));
    flow.add(*Gtk::make_managed<CountedLabel>(alive));
  }
  ASSERT_EQ(alive, 6);
  toolkit::dropChildren(box);
  toolkit::dropChildren(flow);
  EXPECT_TRUE(box.get_children().empty());
  EXPECT_TRUE(flow.get_children().empty());
  EXPECT_EQ(alive, 6) << "still alive inside the turn that dropped them";
  runIdle();
  EXPECT_EQ(alive, 0) << "freed, a flow box's rows with the children the box wrapped them in";
}

TEST(DropChildrenTest, AButtonThatAsksForItsOwnRebuildOutlivesItsHandler) {
  initGtk();
  int alive = 0;
  Gtk::Box box;
  auto* button = Gtk::make_managed<Gtk::Button>("x");
  bool after = false;
  button->signal_clicked().connect([&] {
    toolkit::dropChildren(box);
    // Still a live widget here: its handler goes on.
    after = button->get_label() == "x";
  });
  box.pack_start(*button);
  box.pack_start(*Gtk::make_managed<CountedLabel>(alive));
  button->clicked();
  EXPECT_TRUE(after);
  runIdle();
  EXPECT_EQ(alive, 0);
}

}  // namespace
