// The theme data's named colours as a widget resolves them, after each palette swap.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

// Looks up named colours through a label's style context and packs them as ARGB, then compares
// them with the expected values after each theme choice. Channels from 0 to 1 are scaled to 255
// and rounded: 0.08 gives 20.4, hence 0x14. An unknown name gives 0, which matches no expected
// colour.
Argb resolved(Gtk::Widget& widget, const std::string& name) {
  Gdk::RGBA colour;
  if (!widget.get_style_context()->lookup_color(name, colour)) return 0;
  auto channel = [](double v) { return static_cast<Argb>(v * 255 + 0.5); };
  return channel(colour.get_alpha()) << 24 | channel(colour.get_red()) << 16 | channel(colour.get_green()) << 8 |
         channel(colour.get_blue());
}

TEST(ThemeData, FolderStripColoursFollowThePalettesBrightness) {
  testing::ThemeOnScreen theme;
  Gtk::Window window;
  Gtk::Label label("Tất cả");
  window.add(label);
  window.show_all();
  testing::settle();

  struct Case {
    const char* name;
    Argb dark;
    Argb light;
  } cases[] = {
      {"plimo_folder_strip", 0xFF0E1430, 0xFFEEEFF1},
      {"plimo_folder_count_fill", 0xFF14B8A6, 0xFF0F766E},
      {"plimo_folder_scrim", 0x9E0B1020, 0x520E1430},
      {"plimo_folder_selected_row", 0x14FFFFFF, 0x0F0E1430},
  };
  // Dark comes round again after light, so a light colour that lingers after the swap back is
  // caught.
  for (AppTheme choice : {AppTheme::dark, AppTheme::light, AppTheme::dark}) {
    theme.controller.choose(choice);
    testing::settle();
    for (const Case& c : cases) {
      EXPECT_TRUE(testing::near(resolved(label, c.name), choice == AppTheme::light ? c.light : c.dark, 1)) << c.name;
    }
  }
}

}  // namespace
}  // namespace plimo
