// The widget probe that every GTK test leans on: typing reaches an entry as a person's keys would,
// text outside the keyboard's layout included, and waiting moves the virtual clock only while the
// condition does not hold.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <chrono>

#include "app/async/virtual_clock.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

TEST(WidgetProbeTest, TypedTextReachesTheFocusedEntry) {
  initGtk();
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  Gtk::Entry first;
  Gtk::Entry second;
  toolkit::setControlKey(second, "name");
  column.pack_start(first);
  column.pack_start(second);
  window.add(column);
  window.show_all();
  ASSERT_TRUE(waitFor([&] { return window.get_mapped(); }));

  auto* found = dynamic_cast<Gtk::Entry*>(findByKey(window, "name"));
  ASSERT_EQ(found, &second);
  typeText(*found, "Xin chào, Đức 👋");
  EXPECT_EQ(second.get_text(), "Xin chào, Đức 👋");
  EXPECT_EQ(first.get_text(), "");
  window.remove();
}

TEST(WidgetProbeTest, WaitingMovesTheVirtualClockOnlyUntilTheConditionHolds) {
  initGtk();
  async::VirtualClock clock;
  bool fired = false;
  clock.schedule(250ms, [&] { fired = true; });
  EXPECT_TRUE(waitFor([&] { return fired; }, &clock, 10ms));
  EXPECT_EQ(clock.monotonicMs(), 250);
  EXPECT_FALSE(waitFor([] { return false; }, &clock, 100ms, 500ms));
  EXPECT_EQ(clock.monotonicMs(), 750);
}

}  // namespace
}  // namespace plimo::testing
