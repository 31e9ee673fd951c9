// The night-hours chip: its time text read and written, the 24-hour picker it opens on that time,
// a picked time sent as "HH:MM", and a cancelled picker or an unreadable text changing nothing.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/controls/time_chip.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/support/gtk/background_colour.h"

namespace plimo::testing {
namespace {

TEST(TimeChipTest, TimeTextsAreTwoIntegersAroundAColon) {
  const std::pair<const char*, std::optional<std::pair<int, int>>> cases[] = {
      {"22:00", std::pair{22, 0}}, {"07:05", std::pair{7, 5}}, {"7:5", std::pair{7, 5}},
      {"", std::nullopt},          {"2200", std::nullopt},     {"22:", std::nullopt},
      {":30", std::nullopt},       {"aa:00", std::nullopt},    {"22:00:00", std::nullopt},
      {" 7:05", std::nullopt},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(parseTimeText(text), parts) << text;
  EXPECT_EQ(formatTimeText(7, 5), "07:05");
  EXPECT_EQ(formatTimeText(22, 0), "22:00");
  EXPECT_EQ(formatTimeText(0, 0), "00:00");
}

// The chip on a page of a navigator in an overlay host, as the settings page holds it.
class TimeChipWindowTest : public SettingsWindowTest {
 protected:
  TimeChipWindowTest() {
    auto page = std::make_unique<Gtk::Box>();
    page->pack_start(*Gtk::make_managed<TimeChip>("Từ", "22:00", [this](const std::string& time) { sent.push_back(time); }),
                     Gtk::PACK_SHRINK);
    chip = dynamic_cast<TimeChip*>(page->get_children().front());
    navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/false));
    showWindow(560, 500);
  }
  void openPicker() {
    chip->clicked();
    settle();
    ASSERT_NE(chip->picker(), nullptr);
    ASSERT_TRUE(showsKey("time-picker"));
  }

  TimeChip* chip = nullptr;
  std::vector<std::string> sent;
};

TEST_F(TimeChipWindowTest, APickedTimeIsSentPaddedAndACancelledOneIsNot) {
  EXPECT_EQ(chip->get_label(), "22:00");
  EXPECT_EQ(chip->get_tooltip_text(), "Từ");
  openPicker();
  EXPECT_EQ(chip->hourSpin()->get_value_as_int(), 22);
  EXPECT_EQ(chip->minuteSpin()->get_value_as_int(), 0);
  EXPECT_EQ(chip->hourSpin()->get_adjustment()->get_upper(), 23) << "a 24-hour dial whatever the desktop says";
  click("time-cancel");
  settle();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(chip->picker(), nullptr);
  EXPECT_EQ(navigator.depth(), 1u);

  openPicker();
  chip->hourSpin()->set_value(7);
  chip->minuteSpin()->set_value(5);
  settle();
  EXPECT_EQ(chip->hourSpin()->get_text(), "07");
  picture("time_chip_picker_dark");
  click("time-ok");
  ASSERT_TRUE(pump([&] { return !sent.empty(); }));
  EXPECT_EQ(sent, std::vector<std::string>{"07:05"});
  settle();
  EXPECT_EQ(chip->picker(), nullptr);
  EXPECT_EQ(navigator.depth(), 1u);
}

// The picker is one of the application's own dialogs: it stands over the page inside the window (no
// window of its own), in the palette's panel colour, and Escape dismisses it without a change.
TEST_F(TimeChipWindowTest, ThePickerIsAnInAppDialogThatEscapeDismisses) {
  const size_t windows = Gtk::Window::list_toplevels().size();
  openPicker();
  EXPECT_EQ(Gtk::Window::list_toplevels().size(), windows) << "no separate window";
  EXPECT_EQ(chip->picker()->get_toplevel(), &window);
  EXPECT_TRUE(chip->picker()->get_style_context()->has_class("in-app-dialog"));
  const Gdk::RGBA panel = backgroundOf(*chip->picker());
  theme.controller.choose(AppTheme::light);
  settle();
  picture("time_chip_picker_light");
  EXPECT_NE(std::string(backgroundOf(*chip->picker()).to_string()), std::string(panel.to_string()))
      << "the dialog follows the palette";
  EXPECT_TRUE(navigator.maybePop());
  ASSERT_TRUE(pump([&] { return chip->picker() == nullptr; }));
  EXPECT_TRUE(sent.empty());
  settle();
  EXPECT_EQ(navigator.depth(), 1u);
}

TEST_F(TimeChipWindowTest, AnUnreadableTimeOpensNoPicker) {
  chip->setTime("late");
  chip->clicked();
  settle();
  EXPECT_EQ(chip->picker(), nullptr);
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace plimo::testing
