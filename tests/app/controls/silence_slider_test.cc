// The silence slider of voice chats: its seconds text (halves of a tenth go up, a decimal comma in
// Vietnamese), the value a drag saves (the nearest 100 ms, only when it differs from the stored
// one), and a drag that shows its labels but saves nothing until it ends.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/controls/silence_slider.h"
#include "app/localisation/localisation.h"
#include "tests/app/controls/controls_gtk.h"

namespace plimo::testing {
namespace {

class LanguageScope {
 public:
  explicit LanguageScope(const char* language) { setCurrentLanguage(language); }
  ~LanguageScope() { setCurrentLanguage("vi"); }
};

TEST(SilenceSliderTest, SecondsTextsRoundHalvesUpAndFollowTheLanguage) {
  struct Case {
    double ms;
    const char* vi;
    const char* en;
  };
  const Case cases[] = {
      {1200, "1,2 giây", "1.2 s"}, {2500, "2,5 giây", "2.5 s"}, {600, "0,6 giây", "0.6 s"},
      {1234, "1,2 giây", "1.2 s"}, {1250, "1,3 giây", "1.3 s"}, {1350, "1,4 giây", "1.4 s"},
      {1249.6, "1,3 giây", "1.3 s"},
      {1249.4, "1,2 giây", "1.2 s"}, {950, "1,0 giây", "1.0 s"}, {1999, "2,0 giây", "2.0 s"},
  };
  for (const auto& c : cases) {
    {
      LanguageScope vi("vi");
      EXPECT_EQ(silenceSecondsText(c.ms), c.vi) << c.ms;
    }
    LanguageScope en("en");
    EXPECT_EQ(silenceSecondsText(c.ms), c.en) << c.ms;
  }
}

TEST(SilenceSliderTest, ADragSavesTheNearestHundred) {
  const std::pair<double, int> cases[] = {{600, 600}, {649.9, 600}, {650, 700}, {1234, 1200}, {2450, 2500},
                                          {2500, 2500}};
  for (const auto& [value, saved] : cases) EXPECT_EQ(silenceToSave(value), saved) << value;
}

class SilenceSliderRowTest : public ::testing::Test {
 protected:
  SilenceSliderRowTest() : row(1234, [this](int ms) { saved.push_back(ms); }) {
    window.add(row);
    window.set_default_size(420, -1);
    window.show_all();
    settle();
  }

  ThemeOnScreen theme;
  Gtk::Window window;
  SilenceSlider row;
  std::vector<int> saved;
};

TEST_F(SilenceSliderRowTest, ADragShowsItsLabelsAndSavesOnceWhenItEnds) {
  EXPECT_EQ(row.labelText(), "Ngừng nói 1,2 giây là gửi") << "a stored 1234 shows as is";
  EXPECT_DOUBLE_EQ(row.slider().get_value(), 1234);
  row.dragTo(1760);
  EXPECT_EQ(row.labelText(), "Ngừng nói 1,8 giây là gửi");
  row.dragTo(2010);
  EXPECT_EQ(row.labelText(), "Ngừng nói 2,0 giây là gửi");
  EXPECT_TRUE(saved.empty()) << "nothing is saved while the thumb moves";
  row.endDrag();
  EXPECT_EQ(saved, std::vector<int>{2000});
  settle();
  savePicture(snapshot(row), "silence_slider");

  // Ending on the stored value saves nothing; 1234 stored and a drag ending at 1200 saves 1200.
  row.setStored(2000);
  row.dragTo(1980);
  row.endDrag();
  EXPECT_EQ(saved.size(), 1u);
  row.setStored(1234);
  row.dragTo(1210);
  row.endDrag();
  EXPECT_EQ(saved, (std::vector<int>{2000, 1200}));
}

TEST_F(SilenceSliderRowTest, TheKeyboardMovesAWholeStepAndSavesIt) {
  row.setStored(1200);
  row.slider().grab_focus();
  // What the arrow key does: one step of the range, with no pointer pressed.
  g_signal_emit_by_name(row.slider().gobj(), "move-slider", GTK_SCROLL_STEP_RIGHT);
  EXPECT_EQ(saved, std::vector<int>{1300});
}

}  // namespace
}  // namespace plimo::testing
