// Flat buttons under the pointer, in the real root view over the double's demo world: in either theme
// a hovered flat button keeps a face of its own palette, and every text and glyph on it stays
// readable there (pictures under <build>/screenshots/screens).

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/app_theme.h"
#include "app/screens/settings/settings_screen.h"
#include "app/state/sections/home_sections.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/home/home_fixture.h"

namespace plimo::testing {
namespace {

double luminance(uint32_t rgb) {
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(((rgb >> 16) & 0xFF) / 255.0) + 0.7152 * linear(((rgb >> 8) & 0xFF) / 255.0) +
         0.0722 * linear((rgb & 0xFF) / 255.0);
}

double contrast(uint32_t a, uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a label's text is drawn in: its attributes' foreground, else its style's.
uint32_t inkOf(Gtk::Label& label) {
  if (PangoAttrList* list = gtk_label_get_attributes(label.gobj())) {
    PangoAttrIterator* at = pango_attr_list_get_iterator(list);
    auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND));
    const uint32_t found =
        fg == nullptr ? 0 : 0xFF000000u | (fg->color.red >> 8) << 16 | (fg->color.green >> 8) << 8 | fg->color.blue >> 8;
    pango_attr_iterator_destroy(at);
    if (found != 0) return found;
  }
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(label.gobj()));
  GdkRGBA c;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &c);
  auto channel = [](double v) { return static_cast<uint32_t>(v * 255 + 0.5); };
  return 0xFF000000u | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

// A label's own face (a chip's fill), when it paints one; else none.
std::optional<uint32_t> ownFace(Gtk::Label& label) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(label.gobj()));
  GdkRGBA* bg = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &bg, nullptr);
  std::optional<uint32_t> face;
  auto channel = [](double v) { return static_cast<uint32_t>(v * 255 + 0.5); };
  if (bg != nullptr && bg->alpha > 0.5) face = channel(bg->red) << 16 | channel(bg->green) << 8 | channel(bg->blue);
  if (bg != nullptr) gdk_rgba_free(bg);
  return face;
}

void labelsUnder(Gtk::Widget& widget, std::vector<Gtk::Label*>& out) {
  if (!widget.get_visible()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label != nullptr && !label->get_text().empty()) {
    out.push_back(label);
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) labelsUnder(*child, out);
  }
}

// A flat button on a main screen: the window's width, how a person gets there, the button's key.
struct Flat {
  const char* name;
  int width;
  const char* screen;  // "settings", "chat" or "home"
  const char* key;
  const char* opener = nullptr;  // the button that shows it, when one does
};

class FlatButtonHoverTest : public HomeFixture, public ::testing::WithParamInterface<Flat> {
 protected:
  // Without the toolkit's transitions, a hovered button shows its hovered face at once.
  void SetUp() override {
    state->themeSync().bindThemes(&theme.controller);
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  }
  void TearDown() override {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    state->themeSync().bindThemes(nullptr);
    theme.controller.choose(AppTheme::dark);
  }
  void openScreen(const Flat& flat) {
    const std::string screen = flat.screen;
    if (screen == "settings") state->prefsState().requestSettings();
    if (screen == "chat") home()->openChat(chatNamed("Nguyễn Thị Lan"));
    // The section with the demo world's folder: its tabs show in a narrow window.
    if (screen == "home") state->sections().selectTab(HomeTab::people);
    settleRoutes();
    if (screen == "settings") {
      auto* settings = dynamic_cast<SettingsScreen*>(key("settings-screen"));
      ASSERT_NE(settings, nullptr);
      settings->seek("set-audio-section");
      idle();
    }
    if (flat.opener != nullptr) click(flat.opener);
  }
  // The face the window draws most over the button: its background, the texts being few pixels.
  uint32_t faceOf(Gtk::Widget& button) {
    auto picture = snapshot(_window);
    int x0 = 0, y0 = 0;
    button.translate_coordinates(_window, 0, 0, x0, y0);
    std::map<uint32_t, int> counts;
    for (int y = y0; y < y0 + button.get_allocated_height(); ++y) {
      for (int x = x0; x < x0 + button.get_allocated_width(); ++x) ++counts[pixelAt(picture, x, y) & 0xFFFFFF];
    }
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
  }
};

TEST_P(FlatButtonHoverTest, AHoveredFlatButtonKeepsItsPalettesFaceAndReadableText) {
  const Flat& flat = GetParam();
  open(flat.width);
  for (const AppTheme look : {AppTheme::dark, AppTheme::light}) {
    const bool dark = look == AppTheme::dark;
    SCOPED_TRACE(std::string(flat.name) + (dark ? " dark" : " light"));
    runStep(state->themeSync().chooseTheme(look));
    showRoot(flat.width);
    openScreen(flat);
    auto* button = dynamic_cast<Gtk::Button*>(key(flat.key));
    ASSERT_TRUE(shown(button)) << flat.key;
    ASSERT_TRUE(button->get_style_context()->has_class("flat"));
    pointAt(*button);
    ASSERT_TRUE(pump([&] { return (button->get_state_flags() & Gtk::STATE_FLAG_PRELIGHT) != 0; }))
        << "the pointer did not reach the button";
    const uint32_t face = faceOf(*button);
    picture(std::string("flat_hover_") + flat.name + (dark ? "_dark" : "_light"));
    EXPECT_EQ(luminance(face) < 0.2, dark) << std::hex << face << " is not a face of this palette";
    std::vector<Gtk::Label*> labels;
    labelsUnder(*button, labels);
    ASSERT_FALSE(labels.empty());
    for (Gtk::Label* label : labels) {
      const uint32_t under = ownFace(*label).value_or(face);
      EXPECT_GE(contrast(inkOf(*label), under), 3.0)
          << "\"" << label->get_text() << "\" " << std::hex << inkOf(*label) << " on " << under;
    }
  }
}

const Flat kFlats[] = {
    {"audio_test", 1000, "settings", "set-audio-test"},
    {"audio_picker", 1000, "settings", "set-audio-in"},
    // The picker's menu: the chosen entry is a checked flat toggle.
    {"audio_menu_entry", 1000, "settings", "set-audio-in-default", "set-audio-in"},
    {"chat_title", 1100, "chat", "chat-header"},
    {"folder_tab", 480, "home", "folder-tab-all"},
};

INSTANTIATE_TEST_SUITE_P(MainScreens, FlatButtonHoverTest, ::testing::ValuesIn(kFlats),
                         [](const ::testing::TestParamInfo<Flat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::testing
