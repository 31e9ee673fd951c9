// The copy chip in a window: a click copies its text and confirms for 1600 ms after the last click,
// without the chip changing width; assistive tools read what it does.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/copy_chip.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

// Clicks a copy chip in a GTK window and checks the clipboard, the accessible name and the chip's
// width around its confirmation. The fixture lays the chip out and waits until it has a size; the
// test then moves a virtual clock by hand, so the confirmation runs out without real waiting.
struct GtkStarted {
  GtkStarted() { initGtk(); }
};

// GtkStarted is a base because bases are built before members: window and chip need GTK running
// when they are constructed.
class CopyChipTest : public ::testing::Test, private GtkStarted {
 protected:
  CopyChipTest() {
    setCurrentLanguage("vi");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_margin_start(16);
    box->set_margin_top(16);
    box->pack_start(chip, Gtk::PACK_SHRINK);
    chip.set_halign(Gtk::ALIGN_START);
    window.add(*box);
    window.set_default_size(240, 80);
    window.show_all();
    waitFor([&] { return chip.get_allocated_width() > 1; });
  }
  ~CopyChipTest() override {
    window.remove();
  }

  DarkTheme theme;
  async::VirtualClock clock;
  Gtk::Window window;
  chat::CopyChip chip{clock, "plimo_bot", "@plimo_bot"};
};

TEST_F(CopyChipTest, AClickCopiesAndConfirmsUntilSixteenHundredMillisecondsAfterTheLast) {
  // Other text goes in first, so a leftover clipboard cannot pass for the click's copy.
  Gtk::Clipboard::get()->set_text("before");
  EXPECT_EQ(chip.get_accessible()->get_name(), "Sao chép plimo_bot");
  EXPECT_EQ(chip.get_tooltip_text(), "Sao chép plimo_bot");
  const int width = chip.get_allocated_width();
  saveScreenshot(window, "copy-chip");

  click(chip);
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "plimo_bot");
  EXPECT_TRUE(chip.copied());
  EXPECT_EQ(chip.get_accessible()->get_name(), "Đã sao chép plimo_bot");
  pump();
  EXPECT_EQ(chip.get_allocated_width(), width) << "the chip keeps its width";
  saveScreenshot(window, "copy-chip-copied");

  // 1000 + 1000 ms is 2000 after the first click, past 1600, so the chip still confirms only if
  // the second click restarted the wait; 700 more makes 1700 after the second, and it ends.
  advance(clock, std::chrono::milliseconds(1000));
  click(chip);
  advance(clock, std::chrono::milliseconds(1000));
  EXPECT_TRUE(chip.copied()) << "1000 ms after the second click";
  advance(clock, std::chrono::milliseconds(700));
  EXPECT_FALSE(chip.copied());
  EXPECT_EQ(chip.get_accessible()->get_name(), "Sao chép plimo_bot");
}

}  // namespace
}  // namespace plimo::testing
