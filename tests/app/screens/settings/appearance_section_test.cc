// The appearance section in a real window: the chosen tile (check badge, accent border, no reaction),
// the other two calling the action once with their theme, what assistive tools see, the labels in
// English, and pictures of the section for a person to look at.

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "app/appearance/theme_controller.h"
#include "app/appearance/theme_store.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "app/screens/settings/appearance_section.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

// Shows the appearance section in a GTK window and examines its three tiles by widget key, through
// their accessibility data and by pixel colour. The section displays the choice given to it at
// construction or by setChoice; a press just calls the callback, which the fixture records in
// chosen, so the check stays put until a caller sets a new choice. Tile and badge keys are built
// from storedName(theme), not from the translated label. The order of kThemes is also the order in
// which the label lists are compared.
constexpr AppTheme kThemes[] = {AppTheme::dark, AppTheme::light, AppTheme::system};

class AppearanceSectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGtk(); }
  AppearanceSectionTest() {
    controller.boot();
    css = std::make_unique<ThemeCss>(controller);
  }
  // The section leaves the window before it is destroyed. The palette and the language belong to
  // the whole process, so they go back to dark and Vietnamese for the next test.
  ~AppearanceSectionTest() override {
    window.remove();
    section.reset();
    css.reset();
    PlimoPalette::setCurrent(PlimoPalette::dark());
    setCurrentLanguage("vi");
    pump();
  }

  void open(AppTheme choice) {
    section = std::make_unique<AppearanceSection>(choice, [this](AppTheme theme) { chosen.push_back(theme); });
    window.set_default_size(480, 220);
    window.add(*section);
    window.show_all();
    // Waiting for the full 480 px means the layout is done before a test clicks a tile or reads a
    // position.
    ASSERT_TRUE(waitFor([&] { return section->get_allocated_width() == 480; }));
  }
  Gtk::ToggleButton& tile(AppTheme theme) {
    auto* found = dynamic_cast<Gtk::ToggleButton*>(findByKey(*section, "appearance-" + std::string(storedName(theme))));
    EXPECT_NE(found, nullptr);
    return *found;
  }
  bool checkShown(AppTheme theme) {
    Gtk::Widget* badge = findByKey(*section, "appearance-check-" + std::string(storedName(theme)));
    // A widget can be flagged visible while a parent hides it, so the badge must be mapped as
    // well. A missing badge counts as not shown.
    return badge != nullptr && badge->is_visible() && badge->get_mapped();
  }

  MemoryThemeStore store;
  FixedPlatformBrightness platform;
  ThemeController controller{store, platform};
  std::unique_ptr<ThemeCss> css;
  std::unique_ptr<AppearanceSection> section;
  std::vector<AppTheme> chosen;
  Gtk::Window window;
};

TEST_F(AppearanceSectionTest, OnlyTheChosenTileIsCheckedAndTheOthersCallTheActionOnceWithTheirTheme) {
  for (AppTheme choice : kThemes) {
    SCOPED_TRACE(std::string(storedName(choice)));
    open(choice);
    for (AppTheme theme : kThemes) {
      EXPECT_EQ(checkShown(theme), theme == choice) << storedName(theme);
      EXPECT_EQ(tile(theme).get_active(), theme == choice) << storedName(theme);
    }
    for (AppTheme theme : kThemes) {
      // Cleared before each press, so the list holds that press alone: one theme for another tile,
      // nothing for the tile already chosen.
      chosen.clear();
      click(tile(theme));
      EXPECT_EQ(chosen, theme == choice ? std::vector<AppTheme>{} : std::vector<AppTheme>{theme})
          << storedName(theme);
      // A press never changes what the section shows: the new choice comes back from the caller.
      EXPECT_EQ(tile(theme).get_active(), theme == choice);
    }
    // A GTK window holds a single child, so the section is taken out before the next open() adds
    // another.
    window.remove();
    section.reset();
  }
}

TEST_F(AppearanceSectionTest, ANewChoiceMovesTheCheck) {
  open(AppTheme::dark);
  section->setChoice(AppTheme::system);
  pump();
  EXPECT_FALSE(checkShown(AppTheme::dark));
  EXPECT_TRUE(checkShown(AppTheme::system));
  // Dark was the chosen tile at first and would have ignored a press; after the move it calls the
  // action again.
  click(tile(AppTheme::dark));
  EXPECT_EQ(chosen, std::vector<AppTheme>{AppTheme::dark});
}

TEST_F(AppearanceSectionTest, AssistiveToolsSeeThreeLabelledButtonsWithOneChecked) {
  open(AppTheme::light);
  int checked = 0;
  std::vector<std::string> names;
  for (AppTheme theme : kThemes) {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(tile(theme).gobj()));
    names.push_back(atk_object_get_name(accessible));
    // This call hands over a reference, which is why the set is released below, whereas the
    // accessible itself is borrowed from the widget.
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    // Either state marks the chosen tile. It must be the light one, and the count after the loop
    // requires exactly one.
    if (atk_state_set_contains_state(states, ATK_STATE_CHECKED) ||
        atk_state_set_contains_state(states, ATK_STATE_PRESSED)) {
      ++checked;
      EXPECT_EQ(theme, AppTheme::light);
    }
    g_object_unref(states);
    EXPECT_EQ(atk_object_get_accessible_id(accessible), "appearance-" + std::string(storedName(theme)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Tối", "Sáng", "Theo hệ thống"}));
  EXPECT_EQ(checked, 1);
}

TEST_F(AppearanceSectionTest, InEnglishTheTextsComeFromTheLookupAndTheKeysStay) {
  setCurrentLanguage("en");
  open(AppTheme::dark);
  std::vector<std::string> labels;
  for (AppTheme theme : kThemes) labels.push_back(appearanceLabel(theme));
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(tr("Tối")), std::string(tr("Sáng")),
                                              std::string(tr("Theo hệ thống"))}));
  // The comparison above would also hold if the lookup handed the Vietnamese text back, so this
  // shows that a translation was found.
  EXPECT_NE(labels[0], "Tối");
  EXPECT_NE(findByKey(*section, "appearance-tile-dark"), nullptr);
  EXPECT_NE(findByKey(*section, "appearance-check-dark"), nullptr);
}

TEST_F(AppearanceSectionTest, PicturesOfTheSectionInBothPalettes) {
  open(AppTheme::system);
  saveScreenshot(window, "appearance-section-system-dark");
  // This changes the palette in use, not the section's choice, so the second picture still has the
  // system tile checked.
  controller.choose(AppTheme::light);
  pump();
  saveScreenshot(window, "appearance-section-system-light");
  // The thumbnails keep their constant palettes under the light one: the dark tile's miniature has
  // the dark header strip, and below it the first (their) bubble.
  Gtk::Widget& dark = tile(AppTheme::dark);
  int x = 0, y = 0;
  // The point is in the middle of the tile, 14 px below its top, inside the header strip; 12 px
  // further down, at 26 px, lies the bubble.
  dark.translate_coordinates(window, dark.get_allocated_width() / 2, 8 + 6, x, y);
  // The mask drops the top byte of the palette value, leaving the 24 colour bits to compare with
  // the pixel.
  EXPECT_EQ(pixelAt(window, x, y), PlimoPalette::dark().panel & 0xFFFFFF);
  EXPECT_EQ(pixelAt(window, x, y + 12), PlimoPalette::dark().theirBubble & 0xFFFFFF);
}

}  // namespace
}  // namespace plimo::testing
