// The night-hours chip: its time text read and written, the 24-hour picker it opens on that time,
// a picked time sent as "HH:MM", and a cancelled picker or an unreadable text changing nothing.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/controls/time_chip.h"
#include "tests/app/controls/controls_gtk.h"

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

class TimeChipWindowTest : public ::testing::Test {
 protected:
  TimeChipWindowTest() : chip("Từ", "22:00", [this](const std::string& time) { sent.push_back(time); }) {
    window.add(chip);
    window.show_all();
    settle();
  }

  ThemeOnScreen theme;
  Gtk::Window window;
  TimeChip chip;
  std::vector<std::string> sent;
};

TEST_F(TimeChipWindowTest, APickedTimeIsSentPaddedAndACancelledOneIsNot) {
  EXPECT_EQ(chip.get_label(), "22:00");
  EXPECT_EQ(chip.get_tooltip_text(), "Từ");
  chip.clicked();
  ASSERT_NE(chip.picker(), nullptr);
  EXPECT_EQ(chip.hourSpin()->get_value_as_int(), 22);
  EXPECT_EQ(chip.minuteSpin()->get_value_as_int(), 0);
  EXPECT_EQ(chip.hourSpin()->get_adjustment()->get_upper(), 23) << "a 24-hour dial whatever the desktop says";
  chip.picker()->response(Gtk::RESPONSE_CANCEL);
  settle();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(chip.picker(), nullptr);

  chip.clicked();
  ASSERT_NE(chip.picker(), nullptr);
  chip.hourSpin()->set_value(7);
  chip.minuteSpin()->set_value(5);
  settle();
  EXPECT_EQ(chip.hourSpin()->get_text(), "07");
  savePicture(snapshot(*chip.picker()), "time_chip_picker");
  chip.picker()->response(Gtk::RESPONSE_OK);
  settle();
  EXPECT_EQ(sent, std::vector<std::string>{"07:05"});
}

TEST_F(TimeChipWindowTest, AnUnreadableTimeOpensNoPicker) {
  chip.setTime("late");
  chip.clicked();
  EXPECT_EQ(chip.picker(), nullptr);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace plimo::testing
