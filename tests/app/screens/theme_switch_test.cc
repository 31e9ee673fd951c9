// A theme switch with each main screen open, in the real root view over the double's demo world:
// every view takes its colours from the theme when it changes, so a screen that lived through the
// switch shows exactly the colours of the same screen built afresh in the new theme: every shown
// label's colour (its style's and its attributes'), every widget's style background and every
// painted box's fill (pictures of both under <build>/screenshots/screens).

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <pango/pango.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/appearance/app_theme.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/settings/settings_screen.h"
#include "app/state/sections/home_sections.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/home/home_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

std::string hex(const GdkRGBA& c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", int(c.alpha * 255 + 0.5), int(c.red * 255 + 0.5),
                int(c.green * 255 + 0.5), int(c.blue * 255 + 0.5));
  return text;
}

std::string hex(const PangoColor& c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
  return text;
}

// What one shown widget is drawn in.
struct Ink {
  std::string what;  // its key, else its type; a label's text
  std::string colours;
};

std::string colours(Gtk::Widget& widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget.gobj());
  const GtkStateFlags state = gtk_style_context_get_state(style);
  GdkRGBA fg;
  gtk_style_context_get_color(style, state, &fg);
  GdkRGBA* bg = nullptr;
  gtk_style_context_get(style, state, GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &bg, nullptr);
  std::string text = "fg " + hex(fg) + " bg " + (bg != nullptr ? hex(*bg) : "-");
  if (bg != nullptr) gdk_rgba_free(bg);
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
    if (PangoAttrList* list = gtk_label_get_attributes(label->gobj())) {
      GSList* attrs = pango_attr_list_get_attributes(list);
      for (GSList* at = attrs; at != nullptr; at = at->next) {
        auto* attr = static_cast<PangoAttribute*>(at->data);
        const PangoAttrType type = attr->klass->type;
        if (type == PANGO_ATTR_FOREGROUND || type == PANGO_ATTR_BACKGROUND || type == PANGO_ATTR_UNDERLINE_COLOR) {
          text += " attr " + hex(reinterpret_cast<PangoAttrColor*>(attr)->color);
        }
        pango_attribute_destroy(attr);
      }
      g_slist_free(attrs);
    }
  }
  if (auto* box = dynamic_cast<chat::RoundedBox*>(&widget)) {
    char fill[16];
    std::snprintf(fill, sizeof fill, "%08x", box->fill());
    text += std::string(" fill ") + fill;
    if (box->border()) {
      std::snprintf(fill, sizeof fill, "%08x", *box->border());
      text += std::string(" edge ") + fill;
    }
  }
  return text;
}

std::vector<Gtk::Widget*> childrenOf(Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> children;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer into) {
          static_cast<std::vector<Gtk::Widget*>*>(into)->push_back(Glib::wrap(child));
        },
        &children);
  }
  return children;
}

bool showing(Gtk::Widget& widget) {
  return widget.get_visible() && widget.get_child_visible() && !GTK_IS_SCROLLBAR(widget.gobj());
}

// The text of the first shown label under `widget`.
std::string firstText(Gtk::Widget& widget) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return label->get_text();
  for (Gtk::Widget* child : childrenOf(widget)) {
    if (!showing(*child)) continue;
    if (std::string text = firstText(*child); !text.empty()) return text;
  }
  return "";
}

// Every shown widget under `root`, depth first, internal children included; not the scroll bars,
// which fade in and out with the pointer. A widget without a key of its own is named by its type,
// the nearest key above it and the first text it shows.
void collect(Gtk::Widget& widget, const std::string& within, std::vector<Ink>& out) {
  if (!showing(widget)) return;
  std::string what = toolkit::controlKey(widget);
  const std::string below = what.empty() ? within : what;
  if (what.empty()) what = std::string(G_OBJECT_TYPE_NAME(widget.gobj())) + " in " + within;
  if (std::string text = firstText(widget); !text.empty()) what += " \"" + text + "\"";
  out.push_back({what, colours(widget)});
  for (Gtk::Widget* child : childrenOf(widget)) collect(*child, below, out);
}

std::vector<Ink> inkOf(Gtk::Widget& root) {
  std::vector<Ink> ink;
  collect(root, "", ink);
  return ink;
}

// The widgets whose colours differ, as a person reads them. Widgets are matched by what they are
// (their key or type, a label's text) in their order: a screen opened again may show a little more
// or less (a divider over messages read since), and only the colours are compared.
std::string differences(const std::vector<Ink>& switched, const std::vector<Ink>& fresh) {
  std::map<std::string, std::vector<std::string>> afresh;
  for (const Ink& ink : fresh) afresh[ink.what].push_back(ink.colours);
  std::map<std::string, size_t> seen;
  std::ostringstream out;
  int lines = 0;
  for (const Ink& ink : switched) {
    const size_t nth = seen[ink.what]++;
    const auto found = afresh.find(ink.what);
    if (found == afresh.end() || nth >= found->second.size() || found->second[nth] == ink.colours) continue;
    if (++lines > 25) break;
    out << "  " << ink.what << ": " << ink.colours << "\n    afresh: " << found->second[nth] << "\n";
  }
  return out.str();
}

class ThemeSwitchTest;

// A main screen: the window's width, how a person gets there from the home screen, and the key of
// the view whose colours are read.
struct Screen {
  const char* name;
  int width;
  std::function<void(ThemeSwitchTest&)> open;
  std::function<std::string(ThemeSwitchTest&)> view;
};

// How the theme changes while the screen is open: the user's choice in the settings, or the
// desktop's preference while the choice is to follow it.
enum class Switch { choice, desktop };

class ThemeSwitchTest : public HomeFixture, public ::testing::WithParamInterface<Screen> {
 protected:
  // Without the toolkit's transitions, a widget shows its state's colours at once.
  void SetUp() override {
    state->themeSync().bindThemes(&theme.controller);
    theme.controller.attach();
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  }
  void TearDown() override {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    state->themeSync().bindThemes(nullptr);
    theme.controller.choose(AppTheme::dark);
  }
  // The screen shown afresh in the window: a new root view, the screen opened in it.
  Gtk::Widget* show(const Screen& screen) {
    showRoot(screen.width);
    screen.open(*this);
    settleRoutes();
    return key(screen.view(*this));
  }
  void switchTo(Brightness look, Switch way) {
    if (way == Switch::choice) {
      runStep(state->themeSync().chooseTheme(look == Brightness::light ? AppTheme::light : AppTheme::dark));
    } else {
      // Following a desktop that shows the palette in force, until the desktop turns.
      theme.platform.set(PlimoPalette::current().brightness);
      runStep(state->themeSync().chooseTheme(AppTheme::system));
      theme.platform.set(look);
    }
    ASSERT_EQ(PlimoPalette::current().brightness, look);
    // The root cross-fades from the old look; the colours are read after it.
    settleRoutes();
    clock.advance(std::chrono::seconds(1));
    idle();
  }

 public:
  void showTab(HomeTab tab) { state->sections().selectTab(tab); }
  // The settings, scrolled to the row or section keyed `at`.
  void openSettings(const char* at) {
    state->prefsState().requestSettings();
    settleRoutes();
    auto* settings = dynamic_cast<SettingsScreen*>(key("settings-screen"));
    ASSERT_NE(settings, nullptr);
    settings->seek(at);
    idle();
  }
  void openChat(const char* name) { home()->openChat(chatNamed(name)); }
  std::string chatScreen(const char* name) { return "chat-screen-" + std::to_string(chatNamed(name)); }
  void openInfo(const char* name) {
    openChat(name);
    settleRoutes();
    click("chat-header");
  }
  void fromSettings(const char* row) {
    openSettings(row);
    click(row);
  }
};

TEST_P(ThemeSwitchTest, TheOpenScreenTakesTheNewThemesColours) {
  const Screen& screen = GetParam();
  open(screen.width);
  struct Case {
    Switch way;
    Brightness from;
    Brightness to;
    const char* name;
  };
  for (const Case& c : {Case{Switch::choice, Brightness::dark, Brightness::light, "_chosen_light"},
                        Case{Switch::desktop, Brightness::light, Brightness::dark, "_desktop_dark"}}) {
    SCOPED_TRACE(std::string(screen.name) + c.name);
    switchTo(c.from, Switch::choice);
    Gtk::Widget* view = show(screen);
    ASSERT_TRUE(shown(view)) << screen.view(*this);
    switchTo(c.to, c.way);
    view = key(screen.view(*this));
    ASSERT_TRUE(shown(view));
    // The whole window: the screen, the frame it shows in and what lies beneath it.
    const std::vector<Ink> switched = inkOf(*_root);
    picture(std::string("theme_switch_") + screen.name + c.name);
    view = show(screen);
    ASSERT_TRUE(shown(view));
    const std::vector<Ink> fresh = inkOf(*_root);
    picture(std::string("theme_switch_") + screen.name + c.name + "_afresh");
    EXPECT_GT(fresh.size(), 10u);
    const std::string differ = differences(switched, fresh);
    EXPECT_TRUE(differ.empty()) << "drawn in another theme's colours after the switch:\n" << differ;
  }
}

std::string keyed(const char* key) { return key; }

// The main screens, and the screens found drawing in the old theme's colours after a switch.
const Screen kScreens[] = {
    // The people's section: the demo world's folder shows there, as tabs in a narrow window.
    {"home_narrow", 480, [](ThemeSwitchTest& t) { t.showTab(HomeTab::people); },
     [](ThemeSwitchTest&) { return keyed("home-screen"); }},
    {"settings", 1000, [](ThemeSwitchTest& t) { t.openSettings("set-audio-section"); },
     [](ThemeSwitchTest&) { return keyed("settings-screen"); }},
    {"chat", 1100, [](ThemeSwitchTest& t) { t.openChat("Bot Nhắc Lại"); },
     [](ThemeSwitchTest& t) { return t.chatScreen("Bot Nhắc Lại"); }},
    {"bot_info", 1100, [](ThemeSwitchTest& t) { t.openInfo("Bot Nhắc Lại"); },
     [](ThemeSwitchTest&) { return keyed("bot-info"); }},
    {"storage", 1000, [](ThemeSwitchTest& t) { t.fromSettings("set-storage-account"); },
     [](ThemeSwitchTest&) { return keyed("storage-screen"); }},
    {"voice_picker", 1000, [](ThemeSwitchTest& t) { t.fromSettings("set-voice"); },
     [](ThemeSwitchTest&) { return keyed("voice-picker"); }},
};

INSTANTIATE_TEST_SUITE_P(MainScreens, ThemeSwitchTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::testing
