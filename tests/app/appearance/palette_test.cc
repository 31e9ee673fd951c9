/*
 * Checks the two built-in colour tables, the getters that read whichever table is current, the
 * blending between tables, and the conversion of a packed colour to fractional channels. Table
 * tests reach a role through a pointer to member, so one loop reads the same role from both
 * tables. The current palette is shared by the whole process, so a test that switches it to light
 * must leave it dark for the next one.
 */
#include "app/appearance/plimo_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace plimo {
namespace {

class Palette : public ::testing::Test {
 protected:
  // setCurrent changes process-wide state, and GettersFollowTheCurrentPalette begins by expecting
  // dark, so the reset has to run even after a failed test.
  void TearDown() override { PlimoPalette::setCurrent(PlimoPalette::dark()); }
};

TEST_F(Palette, TablesHoldTheirColours) {
  const auto& dark = PlimoPalette::dark();
  const auto& light = PlimoPalette::light();
  EXPECT_EQ(dark.brightness, Brightness::dark);
  EXPECT_EQ(light.brightness, Brightness::light);
  struct Case {
    Argb PlimoPalette::*role;
    Argb dark, light;
  };
  const Case cases[] = {
      {&PlimoPalette::ink, 0xFF0B1020, 0xFFF1F2F4},       {&PlimoPalette::panelHigh, 0xFF1A2344, 0xFFEEEFF1},
      {&PlimoPalette::tealFill, 0xFF14B8A6, 0xFF0F766E},  {&PlimoPalette::onTealFill, 0xFF061022, 0xFFFFFFFF},
      {&PlimoPalette::mineMuted, 0x99FFFFFF, 0xFF3F6B63}, {&PlimoPalette::theirEdge, 0x00000000, 0xFFE4E6E9},
      {&PlimoPalette::mark, 0x61FBBF24, 0xFFFDE68A},      {&PlimoPalette::scrim, 0x80000000, 0x591B1E22},
      {&PlimoPalette::shadow, 0x00000000, 0x0D101828},    {&PlimoPalette::selected, 0xFF1A2344, 0xFFE2F0ED},
      {&PlimoPalette::glassBand, 0x590B1020, 0x61ECEDF0}, {&PlimoPalette::famClaude, 0xFFD97757, 0xFFD97757},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dark.*c.role, c.dark);
    EXPECT_EQ(light.*c.role, c.light);
  }
  // An ASSERT, because the next line dereferences the optional and must not run when it is empty.
  ASSERT_TRUE(dark.gradient.has_value());
  EXPECT_EQ(*dark.gradient, (LinearGradient{0xFF14B8A6, 0xFF8B5CF6, GradientDirection::topLeftToBottomRight}));
  EXPECT_FALSE(light.gradient.has_value());
}

TEST_F(Palette, EveryRoleIsNamedOnceAndSet) {
  std::set<std::string_view> names;
  for (const auto& role : kPaletteRoles) {
    // insert returns false in `second` when the name is already in the set, so a role listed twice
    // fails here with its name.
    EXPECT_TRUE(names.insert(role.name).second) << role.name;
    // Only the two fully transparent dark roles may be zero.
    if (PlimoPalette::dark().*role.colour == 0) {
      EXPECT_TRUE(role.name == "theirEdge" || role.name == "shadow") << role.name;
    }
    EXPECT_NE(PlimoPalette::light().*role.colour, 0u) << role.name;
  }
  EXPECT_EQ(names.size(), 43u);
}

TEST_F(Palette, GettersFollowTheCurrentPalette) {
  EXPECT_EQ(PlimoPalette::current(), PlimoPalette::dark());
  EXPECT_EQ(palette::tone(1, 2), 1u);
  EXPECT_EQ(palette::remember(), 0xFFA78BFAu);
  EXPECT_EQ(palette::onBadge(), 0xFF0B1020u);
  EXPECT_EQ(palette::stCancel(), 0xFF4B5675u);
  EXPECT_EQ(palette::stCancelText(), 0xFF8A94B5u);
  EXPECT_EQ(palette::stDone(), 0xFF86EFACu);
  EXPECT_EQ(palette::stDeployed(), 0xFF60A5FAu);
  EXPECT_EQ(palette::brandGradient(), *PlimoPalette::dark().gradient);
  EXPECT_EQ(palette::ink(), PlimoPalette::dark().ink);

  PlimoPalette::setCurrent(PlimoPalette::light());
  EXPECT_EQ(palette::tone(1, 2), 2u);
  EXPECT_EQ(palette::remember(), PlimoPalette::light().violet);
  EXPECT_EQ(palette::onBadge(), PlimoPalette::light().onFill);
  EXPECT_EQ(palette::stCancel(), PlimoPalette::light().muted);
  EXPECT_EQ(palette::stCancelText(), PlimoPalette::light().muted);
  EXPECT_EQ(palette::stDone(), 0xFF15803Du);
  EXPECT_EQ(palette::stDeployed(), 0xFF1D4ED8u);
  // The light table has no gradient, so the getter is expected to supply a flat one: both stops
  // are the light tealFill, 0xFF0F766E.
  EXPECT_EQ(palette::brandGradient(), (LinearGradient{0xFF0F766E, 0xFF0F766E, GradientDirection::leftToRight}));
  EXPECT_EQ(palette::panel(), PlimoPalette::light().panel);
  EXPECT_EQ(palette::mineToken(), PlimoPalette::light().mineToken);
}

TEST_F(Palette, LerpInterpolatesColoursAndSwitchesBrightnessAtHalf) {
  const auto& dark = PlimoPalette::dark();
  const auto& light = PlimoPalette::light();
  // With no palette to blend towards, the result is the starting palette whatever the fraction.
  EXPECT_EQ(dark.lerp(nullptr, 0.7), dark);
  EXPECT_EQ(dark.lerp(&light, 0.0), dark);
  const PlimoPalette end = dark.lerp(&light, 1.0);
  for (const auto& role : kPaletteRoles) EXPECT_EQ(end.*role.colour, light.*role.colour) << role.name;
  EXPECT_EQ(end.brightness, Brightness::light);

  const PlimoPalette before = dark.lerp(&light, 0.49);
  EXPECT_EQ(before.brightness, Brightness::dark);
  EXPECT_TRUE(before.gradient.has_value());
  const PlimoPalette half = dark.lerp(&light, 0.5);
  EXPECT_EQ(half.brightness, Brightness::light);
  EXPECT_FALSE(half.gradient.has_value());
  // NaN compares false with every number: a check written as t < 0.5 sends it to the second
  // palette, as expected here, while t >= 0.5 would keep it dark.
  EXPECT_EQ(dark.lerp(&light, std::nan("")).brightness, Brightness::light);

  // Halfway is 127.5 in each channel, alpha included, and the half rounds up to 128, which is
  // 0x80.
  EXPECT_EQ(lerpArgb(0x00000000, 0xFFFFFFFF, 0.5), 0x80808080u);
  // Red goes from 11 to 241: 11 + 230 * 0.25 = 68.5, rounded to 69 (0x45). Green gives 72.5, so 73
  // (0x49), and blue exactly 85 (0x55).
  EXPECT_EQ(lerpArgb(0xFF0B1020, 0xFFF1F2F4, 0.25), 0xFF454955u);
  EXPECT_EQ(lerpArgb(0x10203040, 0x10203040, 3.0), 0x10203040u);
  EXPECT_EQ(lerpArgb(0x00000000, 0xFFFFFFFF, 2.0), 0xFFFFFFFFu);  // clamped
}

TEST_F(Palette, CairoChannels) {
  const Rgba c = toRgba(0x80FF0000);
  EXPECT_DOUBLE_EQ(c.red, 1.0);
  EXPECT_DOUBLE_EQ(c.green, 0.0);
  EXPECT_DOUBLE_EQ(c.blue, 0.0);
  // Alpha 0x80 is 128 and is divided by 255, not 256, so it comes out near 0.502 rather than 0.5.
  EXPECT_NEAR(c.alpha, 128 / 255.0, 1e-12);
}

}  // namespace
}  // namespace plimo
