// The cross-fade between palettes in the real root view, on the virtual clock: a photograph of the
// old colours lies over the new ones and fades out over 200 ms; none when animations are off, when
// nothing changed, or before the first layout; a second swap starts again from the full photograph;
// presses pass through it.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <memory>

#include "app/controls/theme_fade.h"
#include "tests/app/controls/root_fixture.h"
#include "toolkit/overlay_host.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ThemeFadeTest : public RootFixture {
 protected:
  ~ThemeFadeTest() override { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }

  ThemeController& controller() { return themes->controller(); }
  size_t shots() {
    pump();
    return root->entries(toolkit::OverlayLayer::fade).size();
  }
  // The splash's background at a corner, as drawn now.
  uint32_t corner() { return pixelAt(window, 4, kHeight - 4); }
};

TEST_F(ThemeFadeTest, ThePhotographOfTheOldColoursFadesOutOver200Ms) {
  const uint32_t dark = corner();
  controller().choose(AppTheme::light);
  EXPECT_EQ(shots(), 1u);
  EXPECT_NE(findByKey(*root, "theme-fade-shot"), nullptr);

  clock.advance(100ms);
  EXPECT_EQ(shots(), 1u) << "present 100 ms after the swap";
  saveScreenshot(window, "theme-fade-midway");
  const uint32_t midway = corner();
  clock.advance(150ms);
  EXPECT_EQ(shots(), 0u) << "gone 250 ms after the swap";
  EXPECT_FALSE(root->themeFade().showing());
  const uint32_t light = corner();
  saveScreenshot(window, "theme-fade-after");
  EXPECT_NE(dark, light);
  // Half way, the old colours show through at half strength.
  for (int shift : {16, 8, 0}) {
    const int expected = (int((dark >> shift) & 0xFF) + int((light >> shift) & 0xFF)) / 2;
    EXPECT_NEAR(int((midway >> shift) & 0xFF), expected, 6);
  }
}

TEST_F(ThemeFadeTest, NoPhotographWithAnimationsOffOrWhenThePaletteStays) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  controller().choose(AppTheme::light);
  EXPECT_EQ(shots(), 0u);
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  controller().choose(AppTheme::light);
  EXPECT_EQ(shots(), 0u) << "the same palette: nothing to fade";
}

TEST_F(ThemeFadeTest, NoPhotographBeforeTheFirstLayout) {
  auto unshown = std::make_unique<PlimoChatApp>(controller(), beat);
  controller().choose(AppTheme::light);
  EXPECT_FALSE(unshown->themeFade().showing());
  EXPECT_TRUE(root->themeFade().showing());
}

TEST_F(ThemeFadeTest, ASecondSwapStartsAgainFromTheFullPhotographAndHoldsOnlyOne) {
  controller().choose(AppTheme::light);
  clock.advance(100ms);
  controller().choose(AppTheme::dark);
  EXPECT_EQ(shots(), 1u);
  clock.advance(150ms);
  EXPECT_EQ(shots(), 1u) << "the second fade has 50 ms to go";
  clock.advance(50ms);
  EXPECT_EQ(shots(), 0u);
}

TEST_F(ThemeFadeTest, PressesDuringTheFadeReachTheNewInterface) {
  auto button = std::make_unique<Gtk::Button>("Tiếp tục");
  int presses = 0;
  button->signal_clicked().connect([&] { ++presses; });
  Gtk::Button& raw = pushPage(std::move(button));
  controller().choose(AppTheme::light);
  ASSERT_EQ(shots(), 1u);
  click(raw);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace plimo::testing
