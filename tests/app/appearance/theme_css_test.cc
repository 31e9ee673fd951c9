// The GTK side of the theme, in real windows on a private display and session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/appearance/app_theme_css.h"
#include "app/controls/platform_brightness.h"
#include "app/controls/theme_css.h"
#include "tests/support/gtk/background_colour.h"
#include "tests/support/loop_until.h"
#include "tests/support/numeric_locale.h"
#include "tests/support/temp_home.h"

namespace Gdk {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in Gdk, the namespace
// of RGBA. With it a failed colour comparison prints readable colours instead of raw bytes.
void PrintTo(const RGBA& colour, std::ostream* os) { *os << colour.to_string(); }
}  // namespace Gdk

namespace plimo {
namespace {

using testing::backgroundOf;
using testing::runUntil;

// Runs the main loop for a fixed time, so that style changes and redraws that GTK has queued take
// effect before a test reads them.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(100)) { testing::runFor(time); }

// Gdk::RGBA wants channels from 0 to 1, which toRgba supplies: 0x80FF0000 becomes red 1, green 0,
// blue 0 and alpha 128/255.
Gdk::RGBA rgba(Argb colour) {
  const Rgba c = toRgba(colour);
  Gdk::RGBA result;
  result.set_rgba(c.red, c.green, c.blue, c.alpha);
  return result;
}

// Changes a setting of the whole process. It serves both as the base theme under the application's
// sheets and as the preference that GtkPlatformBrightness derives from the name.
void setThemeName(const char* name) { Gtk::Settings::get_default()->property_gtk_theme_name() = name; }

// A booted theme controller over a memory store, with the style sheets it installs.
struct ThemedApp {
  // The style sheets need a booted controller, hence the optional: it stays empty while the
  // members are built and is filled once boot() has run. The store is empty, so the application
  // starts dark. Nothing attaches the controller, so only choose() changes its palette.
  ThemedApp() {
    controller.boot();
    css.emplace(controller);
  }
  MemoryThemeStore store;
  FixedPlatformBrightness platform;
  ThemeController controller{store, platform};
  // Last member, so the style sheets are destroyed before the controller they were built from.
  std::optional<ThemeCss> css;
};

class ThemeOnScreen : public ::testing::Test {
 protected:
  // The theme name is set before each test as well as after it, so a test starts from the light
  // base theme whatever the environment configured.
  void SetUp() override { setThemeName("Adwaita"); }
  void TearDown() override {
    setThemeName("Adwaita");
    PlimoPalette::setCurrent(PlimoPalette::dark());
  }
};

// Loads `css` into a provider of its own; every parsing error is a failure.
void expectCleanParse(const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  int errors = 0;
  // The handler captures the local counter by reference; that holds because the provider does not
  // leave this function.
  provider->signal_parsing_error().connect(
      [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        ++errors;
        // GTK counts lines from zero, so one is added to match what an editor shows.
        ADD_FAILURE() << "line " << section->get_start_line() + 1 << ": " << error.what();
      });
  EXPECT_NO_THROW(provider->load_from_data(css));
  EXPECT_EQ(errors, 0);
}

TEST_F(ThemeOnScreen, BothStyleSheetsParseCleanly) {
  for (const PlimoPalette* palette : {&PlimoPalette::dark(), &PlimoPalette::light()}) expectCleanParse(buildAppTheme(*palette));
}

// gtk_init takes LC_NUMERIC from the environment: a Vietnamese user's process writes a decimal comma
// through printf, and GTK refused the whole sheet over its first "rgba(11,16,32,0,62)".
TEST_F(ThemeOnScreen, BothStyleSheetsParseCleanlyUnderADecimalCommaLocale) {
  // Taken before anything is built and kept to the end of the test, so the sheet that ThemedApp
  // installs below is also written under the decimal comma. A machine without such a locale skips
  // the test instead of failing it.
  testing::CommaLocale comma;
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  for (const PlimoPalette* palette : {&PlimoPalette::dark(), &PlimoPalette::light()}) expectCleanParse(buildAppTheme(*palette));
  // And the installed sheet takes: a label of a translucent role gets that role's colour.
  ThemedApp app;
  Gtk::Window window;
  Gtk::Label label("x");
  label.get_style_context()->add_class("plimo-fg-bubble-meta");
  window.add(label);
  window.show_all();
  settle();
  EXPECT_EQ(label.get_style_context()->get_color(label.get_state_flags()), rgba(PlimoPalette::dark().bubbleMeta));
}

// The same widgets are read before and after the swap. They are neither rebuilt nor given new
// classes, so the new colours can only come from the replaced style sheet. The label checks a
// class of the application, the window and the entry check rules for stock widgets.
TEST_F(ThemeOnScreen, WidgetsTakeThePaletteAndFollowASwap) {
  ThemedApp app;
  ThemeController& controller = app.controller;

  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label muted("muted");
  muted.get_style_context()->add_class("plimo-fg-muted");
  Gtk::Entry entry;
  box.add(muted);
  box.add(entry);
  window.add(box);
  window.show_all();
  settle();

  EXPECT_EQ(muted.get_style_context()->get_color(muted.get_state_flags()), rgba(PlimoPalette::dark().muted));
  EXPECT_EQ(backgroundOf(window), rgba(PlimoPalette::dark().ink));
  EXPECT_EQ(backgroundOf(entry), rgba(PlimoPalette::dark().panelHigh));

  controller.choose(AppTheme::light);
  settle();
  EXPECT_EQ(muted.get_style_context()->get_color(muted.get_state_flags()), rgba(PlimoPalette::light().muted));
  EXPECT_EQ(backgroundOf(window), rgba(PlimoPalette::light().ink));
  EXPECT_EQ(backgroundOf(entry), rgba(PlimoPalette::light().panelHigh));
}

TEST_F(ThemeOnScreen, AnUncheckedSwitchLiesOnThePalettesLineAndACheckedOneOnTheAccent) {
  ThemedApp app;
  ThemeController& controller = app.controller;

  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Switch off;
  Gtk::Switch on;
  on.set_active(true);
  box.add(off);
  box.add(on);
  window.add(box);
  window.show_all();
  // The switches stay in the window across both rounds, so the light round also shows that
  // existing ones follow the change. Dark is already the choice in the first round, which
  // therefore checks the sheet installed at the start.
  for (const auto& [theme, palette] : {std::pair{AppTheme::dark, &PlimoPalette::dark()},
                                       std::pair{AppTheme::light, &PlimoPalette::light()}}) {
    SCOPED_TRACE(theme == AppTheme::dark ? "dark" : "light");
    controller.choose(theme);
    settle();
    EXPECT_EQ(backgroundOf(off), rgba(palette->line));
    EXPECT_EQ(backgroundOf(on), rgba(palette->teal));
  }
}

// A flat button's label and glyph take the page's text colour in the dark theme and the accent in
// the light one, never the toolkit's own dark grey.
TEST_F(ThemeOnScreen, AFlatButtonsLabelReadsInBothThemes) {
  ThemedApp app;
  Gtk::Window window;
  Gtk::Button button;
  button.set_relief(Gtk::RELIEF_NONE);
  Gtk::Label glyph("flag");
  glyph.get_style_context()->add_class("plimo-icon");
  button.add(glyph);
  window.add(button);
  window.show_all();
  // The colour is read from the label inside the button, because that is the node that draws the
  // glyph: a colour set on the button helps only if the label ends up with it.
  for (const auto& [theme, colour] : {std::pair{AppTheme::dark, PlimoPalette::dark().text},
                                      std::pair{AppTheme::light, PlimoPalette::light().tealText}}) {
    SCOPED_TRACE(theme == AppTheme::dark ? "dark" : "light");
    app.controller.choose(theme);
    settle();
    EXPECT_EQ(glyph.get_style_context()->get_color(glyph.get_state_flags()), rgba(colour));
  }
}

TEST_F(ThemeOnScreen, RedrawAllWindowsRedrawsPaintedViews) {
  Gtk::Window window;
  Gtk::DrawingArea area;
  area.set_size_request(40, 40);
  int draws = 0;
  Argb painted = 0;
  // The palette is read at draw time, not captured beforehand, so a repaint is all a painted view
  // needs to show new colours. Returning true stops further draw handlers.
  area.signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>& cr) {
    ++draws;
    painted = palette::panel();
    setSourceColour(cr, painted);
    cr->paint();
    return true;
  });
  window.add(area);
  window.show_all();
  ASSERT_TRUE(runUntil([&] { return draws > 0; }));
  settle();
  // Counted after settling, so that a late draw from showing the window is not taken for the one
  // redrawAllWindows() asks for.
  const int before = draws;
  // Sets only the global palette, with no controller or style sheet involved, so nothing but the
  // next call should cause the repaint.
  PlimoPalette::setCurrent(PlimoPalette::light());
  redrawAllWindows();
  ASSERT_TRUE(runUntil([&] { return draws > before; }));
  EXPECT_EQ(painted, PlimoPalette::light().panel);
}

TEST_F(ThemeOnScreen, TheGtkThemeNameGivesThePlatformPreference) {
  const std::pair<const char*, Brightness> names[] = {
      {"Adwaita", Brightness::light}, {"Adwaita-dark", Brightness::dark}, {"Arc-Dark", Brightness::dark},
      {"Yaru:dark", Brightness::dark}, {"HighContrast", Brightness::light},
  };
  // The cases expect dark for a name ending in "dark" after a hyphen or a colon, in either case of
  // the first letter, and light for the others, HighContrast included.
  for (const auto& [name, brightness] : names) EXPECT_EQ(GtkPlatformBrightness::fromThemeName(name), brightness);

  GtkPlatformBrightness platform({}, false);
  int changes = 0;
  platform.connectChanged([&] { ++changes; });
  EXPECT_EQ(platform.brightness(), Brightness::light);
  setThemeName("Adwaita-dark");
  // Read without running the main loop in between, so the new name must take effect at once. The
  // number of notifications is only bounded from below.
  EXPECT_EQ(platform.brightness(), Brightness::dark);
  EXPECT_GE(changes, 1);
}

TEST_F(ThemeOnScreen, SystemChoiceFollowsAPlatformSwitchWithoutWriting) {
  testing::TempHome home;
  std::filesystem::create_directories(themeFile().parent_path());
  // Written directly, not through the store, so the modification time recorded below belongs to
  // this text and any later write by the controller would change it.
  std::ofstream(themeFile()) << "system";
  struct stat before {};
  ASSERT_EQ(stat(themeFile().c_str(), &before), 0);

  FileThemeStore store(themeFile());
  GtkPlatformBrightness platform({}, false);
  ThemeController controller(store, platform);
  controller.boot();
  controller.attach();
  ThemeCss css(controller);
  // SetUp chose Adwaita, which counts as light, so the stored system choice starts on the light
  // palette.
  EXPECT_EQ(controller.palette(), PlimoPalette::light());
  int changes = 0;
  controller.signalChanged().connect([&] { ++changes; });

  setThemeName("Adwaita-dark");
  settle();
  EXPECT_EQ(controller.revision(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(controller.palette(), PlimoPalette::dark());
  EXPECT_EQ(PlimoPalette::current(), PlimoPalette::dark());

  struct stat after {};
  ASSERT_EQ(stat(themeFile().c_str(), &after), 0);
  // Seconds and nanoseconds are both compared, because a rewrite within the same second would
  // leave the first unchanged. settle() above has already given a queued write time to land.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(std::filesystem::exists(themeFile().string() + ".new"));
}

// A desktop portal on the private session bus, answering the appearance setting.
class FakePortal {
 public:
  // With `readOne` false it acts as a portal that lacks the ReadOne method and answers only Read.
  // The object is registered before the name is requested, so a client that sees the name finds
  // the object ready. The wait at the end runs the main loop until the name is owned.
  explicit FakePortal(uint32_t scheme, bool readOne = true) : _scheme(scheme), _readOne(readOne) {
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    _connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::call, nullptr, nullptr, {}};
    _object = g_dbus_connection_register_object(_connection, "/org/freedesktop/portal/desktop",
                                                info->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(info);
    _owner = g_bus_own_name_on_connection(_connection, "org.freedesktop.portal.Desktop",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, &FakePortal::acquired, nullptr, this, nullptr);
    runUntil([this] { return _named; });
  }
  // The session connection is shared within the process, so dropping the reference does not close
  // it: the name and the object have to be withdrawn explicitly. The short settle lets that news
  // spread before another test looks for a portal.
  ~FakePortal() {
    g_bus_unown_name(_owner);
    g_dbus_connection_unregister_object(_connection, _object);
    g_object_unref(_connection);
    settle(std::chrono::milliseconds(50));
  }

  // Broadcasts a new scheme without storing it: a later read still gets the value passed to the
  // constructor.
  void change(uint32_t scheme) {
    g_dbus_connection_emit_signal(_connection, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
  }
  int reads() const { return _reads; }

 private:
  static void acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->_named = true; }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Refused calls are counted too, which is why a fallback from ReadOne to Read shows up as two
    // reads.
    ++self->_reads;
    GVariant* scheme = g_variant_new_uint32(self->_scheme);
    if (g_strcmp0(method, "ReadOne") == 0 && self->_readOne) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", scheme));
    } else if (g_strcmp0(method, "Read") == 0) {
      // Read wraps the number in one variant more than ReadOne does, so a client has to unwrap
      // this reply twice.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(scheme)));
    } else {
      // The new variant is still floating and no reply takes it over on this path, so it is sunk
      // and released by hand.
      g_variant_unref(g_variant_ref_sink(scheme));
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
    }
  }

  uint32_t _scheme;
  bool _readOne;
  bool _named = false;
  int _reads = 0;
  GDBusConnection* _connection = nullptr;
  guint _object = 0;
  guint _owner = 0;
};

// Scheme 1 means dark, 2 light and 0 no preference. The steps go from the theme name (light) to
// the portal's dark, then to its light, which a dark theme name does not override, and finally
// back to the name, now dark.
TEST_F(ThemeOnScreen, ThePortalPreferenceWinsOverTheThemeName) {
  FakePortal portal(1);
  GtkPlatformBrightness platform;
  int changes = 0;
  // Connected before the main loop runs again, so the portal's first answer cannot arrive
  // unnoticed.
  platform.connectChanged([&] { ++changes; });
  EXPECT_EQ(platform.brightness(), Brightness::light) << "the theme name until the portal answers";
  ASSERT_TRUE(runUntil([&] { return platform.portalPreference().has_value(); }));
  EXPECT_EQ(platform.brightness(), Brightness::dark);
  EXPECT_EQ(changes, 1);

  portal.change(2);
  ASSERT_TRUE(runUntil([&] { return changes == 2; }));
  EXPECT_EQ(platform.brightness(), Brightness::light);

  setThemeName("Adwaita-dark");  // a stated preference still wins
  EXPECT_EQ(platform.brightness(), Brightness::light);
  portal.change(0);  // no preference: the theme name again
  ASSERT_TRUE(runUntil([&] { return !platform.portalPreference().has_value(); }));
  EXPECT_EQ(platform.brightness(), Brightness::dark);
}

TEST_F(ThemeOnScreen, AnOlderPortalIsReadThroughRead) {
  FakePortal portal(1, /*readOne=*/false);
  GtkPlatformBrightness platform;
  ASSERT_TRUE(runUntil([&] { return platform.portalPreference().has_value(); }));
  EXPECT_EQ(platform.brightness(), Brightness::dark);
  // One refused ReadOne and one answered Read.
  EXPECT_EQ(portal.reads(), 2);
}

TEST_F(ThemeOnScreen, WithoutAPortalTheThemeNameDecides) {
  // Held by pointer so that the test can destroy it midway and then keep running the loop: a reply
  // that arrives afterwards must not reach the dead object.
  auto platform = std::make_unique<GtkPlatformBrightness>();
  settle(std::chrono::milliseconds(300));
  EXPECT_FALSE(platform->portalPreference().has_value());
  EXPECT_EQ(platform->brightness(), Brightness::light);
  platform.reset();  // with its read possibly still pending
  settle(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace plimo

// GoogleTest takes its own flags out of the arguments before GTK parses the rest. gtk_init is the
// C call and knows nothing of the C++ wrappers, so gtkmm's type tables are set up separately
// before Gtk::Settings is used.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  // The base theme animates colour changes; the checks read the settled colours.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  return RUN_ALL_TESTS();
}
