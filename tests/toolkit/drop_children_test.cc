// Rows dropped from a container are freed (gtkmm 3 keeps a removed managed child alive), but only on
// the next idle turn, so a row that asked for its own rebuild outlives its handler.

#include "toolkit/drop_children.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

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

TEST(DropChildrenTest, KeptChildrenStayAndOneChildCanGoAlone) {
  initGtk();
  int alive = 0;
  Gtk::Box box;
  Gtk::Label kept("kept");  // owned by the view, kept across its rebuilds
  box.pack_start(kept);
  for (int i = 0; i < 2; ++i) box.pack_start(*Gtk::make_managed<CountedLabel>(alive));
  auto* alone = Gtk::make_managed<CountedLabel>(alive);
  Gtk::Box other;
  other.pack_start(*alone);
  toolkit::dropChildren(box, [&](const Gtk::Widget& child) { return &child == &kept; });
  toolkit::dropChild(*alone);
  ASSERT_EQ(box.get_children().size(), 1u);
  EXPECT_EQ(box.get_children().front(), &kept);
  EXPECT_TRUE(other.get_children().empty());
  EXPECT_EQ(alive, 3);
  runIdle();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(kept.get_parent(), &box);
}

// A dropped row may still reach, as it goes, something its view no longer wants (a menu anchor
// names its controller): released after it, that something is still there when the row goes.
TEST(DropChildrenTest, WhatIsReleasedAfterDroppedRowsOutlivesThem) {
  initGtk();
  struct Controller {
    explicit Controller(std::vector<std::string>& log) : log(log) {}
    ~Controller() { log.push_back("controller"); }
    std::vector<std::string>& log;
  };
  struct Row : Gtk::Label {
    Row(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    ~Row() override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
  };
  std::vector<std::string> log;
  Gtk::Box box;
  box.pack_start(*Gtk::make_managed<Row>(log, "first row"));
  box.pack_start(*Gtk::make_managed<Row>(log, "second row"));
  toolkit::dropChildren(box);
  toolkit::releaseAfterDropped(std::make_unique<Controller>(log));
  EXPECT_TRUE(log.empty());
  runIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first row", "second row", "controller"}));
}

}  // namespace
