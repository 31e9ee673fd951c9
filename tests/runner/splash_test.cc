// The library's root view in real windows: the splash with the painted brand mark, its colours from
// the theme in force, and the window's visibility reported to the shared animation beat.

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cairomm/surface.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/appearance/theme_store.h"
#include "app/async/virtual_clock.h"
#include "app/controls/brand_mark.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/plimo_chat_app.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo {
namespace {

using testing::drainPending;
using testing::runUntil;

struct Pixel {
  uint8_t a, r, g, b;
};

// Paints the mark at `edge` pixels on a transparent surface and reads one pixel back.
class MarkImage {
 public:
  explicit MarkImage(int edge) : _surface(Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, edge, edge)) {
    auto cr = Cairo::Context::create(_surface);
    paintBrandMark(cr, edge);
    _surface->flush();
  }

  Pixel at(int x, int y) const {
    const auto* row = _surface->get_data() + y * _surface->get_stride();
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }

 private:
  Cairo::RefPtr<Cairo::ImageSurface> _surface;
};

TEST(BrandMark, TheGlowStaysInsideTheTileCorners) {
  for (int edge : {64, 32, 72}) {
    SCOPED_TRACE(edge);
    MarkImage image(edge);
    for (auto [x, y] : {std::pair{0, 0}, {edge - 1, 0}, {0, edge - 1}, {edge - 1, edge - 1}}) {
      EXPECT_EQ(image.at(x, y).a, 0) << x << "," << y;
    }
    EXPECT_EQ(image.at(edge / 2, edge / 2).a, 255);
  }
}

TEST(BrandMark, ScalesTheGridToTheEdge) {
  // The apex of the glyph, in grid units (33, 19): the glyph's dark ink at any size.
  for (int edge : {64, 32, 128}) {
    SCOPED_TRACE(edge);
    MarkImage image(edge);
    double scale = edge / 64.0;
    Pixel ink = image.at(int(33 * scale), int(19 * scale));
    EXPECT_EQ(ink.a, 255);
    EXPECT_NEAR(ink.r, 0x0B, 4);
    EXPECT_NEAR(ink.g, 0x12, 4);
    EXPECT_NEAR(ink.b, 0x26, 4);
    // Inside the bubble, away from the glyph: the bright brand gradient.
    Pixel bubble = image.at(int(50 * scale), int(14 * scale));
    EXPECT_EQ(bubble.a, 255);
    EXPECT_GT(bubble.b, 0xC0);
    // Below the bubble, right of the tail: the dark tile.
    Pixel tile = image.at(int(48 * scale), int(56 * scale));
    EXPECT_LT(tile.r, 0x30);
    EXPECT_LT(tile.b, 0x50);
  }
}

Gtk::Widget* findWidget(Gtk::Widget* root, const std::function<bool(Gtk::Widget*)>& match) {
  if (match(root)) return root;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (auto* child : container->get_children()) {
      if (auto* found = findWidget(child, match)) return found;
    }
  }
  return nullptr;
}

template <class T>
T* find(Gtk::Widget& root) {
  return dynamic_cast<T*>(findWidget(&root, [](Gtk::Widget* w) { return dynamic_cast<T*>(w) != nullptr; }));
}

// 0xRRGGBB of a palette colour, for comparing with what the screen shows.
uint32_t rgb(Argb colour) { return colour & 0xFFFFFF; }

uint32_t rgb(const Gdk::RGBA& colour) {
  auto channel = [](double v) { return static_cast<uint32_t>(v * 255.0 + 0.5); };
  return channel(colour.get_red()) << 16 | channel(colour.get_green()) << 8 | channel(colour.get_blue());
}

// What the X server shows at (x, y) of `widget`'s window.
std::optional<uint32_t> screenPixel(Gtk::Widget& widget, int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(widget.get_window()->gobj(), x, y, 1, 1);
  if (pixbuf == nullptr) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  const uint32_t value = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  g_object_unref(pixbuf);
  return value;
}

class RootViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    // The new colours are read off the screen right after a swap: no cross-fade over them.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  }

  void TearDown() override {
    _root.reset();
    _window.reset();
    drainPending();
    _themes.reset();
    PlimoPalette::setCurrent(PlimoPalette::dark());
  }

  void storeTheme(const std::string& text) {
    std::filesystem::create_directories(themeFile().parent_path());
    std::ofstream(themeFile()) << text;
  }

  // The theme as the entry starts it, on the theme file of this test's home and a platform preference
  // the test sets by hand.
  void startThemesHere(Brightness platform = Brightness::dark) {
    auto fixed = std::make_unique<FixedPlatformBrightness>(platform);
    _platform = fixed.get();
    _themes = startThemes(std::make_unique<FileThemeStore>(themeFile()), std::move(fixed));
    _themes->controller().attach();
  }

  ThemeController& controller() { return _themes->controller(); }

  // The root view in a window of its own; the window is shown unless told otherwise.
  void openRoot(bool show = true) {
    _draws = 0;
    _drawsAtMap.reset();
    _window = std::make_unique<Gtk::Window>();
    _window->set_default_size(320, 240);
    _root = std::make_unique<PlimoChatApp>(controller(), _beat);
    _root->signal_draw().connect_notify([this](const Cairo::RefPtr<Cairo::Context>&) { ++_draws; }, true);
    _window->add(*_root);
    // Paints before the X server maps the window are lost; only one after the map reaches the screen.
    _window->signal_map_event().connect_notify([this](GdkEventAny*) { _drawsAtMap = _draws; }, true);
    if (show) {
      _window->show();
      ASSERT_TRUE(runUntil([&] { return _drawsAtMap && _draws > *_drawsAtMap; }));
      drainPending();
    }
  }

  // Waits for the root to be painted again after `change`.
  void afterRepaint(const std::function<void()>& change) {
    const int before = _draws;
    change();
    ASSERT_TRUE(runUntil([&] { return _draws > before; }));
    drainPending();
  }

  uint32_t splashBackground() { return screenPixel(*_root, 4, 4).value_or(0xDEAD); }

  uint32_t splashText() {
    auto* label = find<Gtk::Label>(*_root);
    if (label == nullptr) return 0xDEAD;
    return rgb(label->get_style_context()->get_color(label->get_state_flags()));
  }

  testing::TempHome _home;
  // The root tells this beat whether its window can be seen; a virtual clock, since only whether
  // its timer is armed matters.
  async::VirtualClock _clock;
  PacedBeat _beat{_clock};
  FixedPlatformBrightness* _platform = nullptr;
  std::unique_ptr<Themes> _themes;
  std::unique_ptr<Gtk::Window> _window;
  std::unique_ptr<PlimoChatApp> _root;
  int _draws = 0;
  std::optional<int> _drawsAtMap;
};

TEST_F(RootViewTest, SplashShowsTheMarkAt72AboveTheReconnectingText) {
  startThemesHere();
  openRoot();
  auto* mark = find<BrandMark>(*_root);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->edge(), 72);
  int width = 0, height = 0;
  mark->get_size_request(width, height);
  EXPECT_EQ(width, 72);
  EXPECT_EQ(height, 72);
  auto* label = find<Gtk::Label>(*_root);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Đang kết nối lại…");
  EXPECT_TRUE(mark->get_mapped());
  EXPECT_TRUE(label->get_mapped());
}

TEST_F(RootViewTest, SplashTakesThePaletteOfTheStoredChoice) {
  struct Case {
    const char* stored;  // nullptr: no theme file
    Brightness platform;
    const PlimoPalette& expected;
  };
  const Case cases[] = {
      {nullptr, Brightness::light, PlimoPalette::dark()},
      {"light", Brightness::dark, PlimoPalette::light()},
      {"  light\n", Brightness::dark, PlimoPalette::light()},
      {"Light", Brightness::light, PlimoPalette::dark()},
      {"system", Brightness::light, PlimoPalette::light()},
      {"system", Brightness::dark, PlimoPalette::dark()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    testing::TempHome home;
    if (c.stored) storeTheme(c.stored);
    startThemesHere(c.platform);
    openRoot();
    EXPECT_EQ(splashBackground(), rgb(c.expected.ink));
    EXPECT_EQ(splashText(), rgb(c.expected.text));
    TearDown();
  }
}

TEST_F(RootViewTest, AChoiceOnTheControllerRepaintsTheSplash) {
  startThemesHere();
  openRoot();
  ASSERT_EQ(splashBackground(), rgb(PlimoPalette::dark().ink));

  afterRepaint([&] { controller().choose(AppTheme::light); });
  EXPECT_EQ(splashBackground(), rgb(PlimoPalette::light().ink));
  EXPECT_EQ(splashText(), rgb(PlimoPalette::light().text));

  afterRepaint([&] { controller().choose(AppTheme::dark); });
  EXPECT_EQ(splashBackground(), rgb(PlimoPalette::dark().ink));
  EXPECT_EQ(splashText(), rgb(PlimoPalette::dark().text));
}

TEST_F(RootViewTest, ThePlatformPreferenceRepaintsTheSplashWhileTheChoiceIsSystem) {
  storeTheme("system");
  startThemesHere(Brightness::dark);
  openRoot();
  ASSERT_EQ(splashBackground(), rgb(PlimoPalette::dark().ink));

  afterRepaint([&] { _platform->set(Brightness::light); });
  EXPECT_EQ(splashBackground(), rgb(PlimoPalette::light().ink));
  EXPECT_EQ(splashText(), rgb(PlimoPalette::light().text));
}

TEST_F(RootViewTest, TheStyleSheetOnTheScreenFollowsTheController) {
  storeTheme("light");
  startThemesHere();
  openRoot();
  // A window's own colours come from the generated style sheet, not from the splash.
  Gtk::Window plain;
  Gtk::Label label("plain");
  plain.add(label);
  plain.show_all();
  drainPending();
  EXPECT_EQ(rgb(label.get_style_context()->get_color(label.get_state_flags())), rgb(PlimoPalette::light().text));

  controller().choose(AppTheme::dark);
  EXPECT_TRUE(runUntil([&] {
    return rgb(label.get_style_context()->get_color(label.get_state_flags())) == rgb(PlimoPalette::dark().text);
  }));
}

// The beat is asleep while the window cannot be seen, though a loop is listened to.
class WindowVisibilityTest : public RootViewTest {
 protected:
  void SetUp() override {
    startThemesHere();
    _listener = _loop.addListener([] {});
  }
  void TearDown() override {
    _loop.removeListener(_listener);
    RootViewTest::TearDown();
  }

  bool beatRuns() const { return _beat.foreground() && _beat.timerArmed(); }

  PacedLoop _loop{Micros(1'000'000), {}, _beat};
  PacedLoop::ListenerId _listener = 0;
};

TEST_F(WindowVisibilityTest, AWindowNotYetShownKeepsTheBeatAsleep) {
  openRoot(/*show=*/false);
  drainPending();
  EXPECT_FALSE(_beat.foreground());
  EXPECT_FALSE(_beat.timerArmed());

  _window->show();
  EXPECT_TRUE(runUntil([this] { return beatRuns(); }));
}

TEST_F(WindowVisibilityTest, HidingAndShowingTheWindowStopsAndRestartsTheBeat) {
  openRoot();
  ASSERT_TRUE(runUntil([this] { return beatRuns(); }));

  _window->hide();
  EXPECT_TRUE(runUntil([this] { return !_beat.foreground(); }));
  EXPECT_FALSE(_beat.timerArmed());

  _window->show();
  EXPECT_TRUE(runUntil([this] { return beatRuns(); }));
}

TEST_F(WindowVisibilityTest, MinimisingTheWindowStopsTheBeat) {
  openRoot();
  ASSERT_TRUE(runUntil([this] { return beatRuns(); }));

  _window->iconify();
  EXPECT_TRUE(runUntil([this] { return !_beat.foreground(); }));
  EXPECT_FALSE(_beat.timerArmed());

  _window->deiconify();
  EXPECT_TRUE(runUntil([this] { return beatRuns(); }));
}

TEST_F(WindowVisibilityTest, ARootMovedToAnotherWindowFollowsThatWindow) {
  openRoot();
  ASSERT_TRUE(runUntil([this] { return beatRuns(); }));

  Gtk::Window hidden;
  _window->remove();
  hidden.add(*_root);
  drainPending();
  EXPECT_FALSE(_beat.foreground());

  // The first window no longer speaks for the root.
  _window->hide();
  _window->show();
  drainPending();
  EXPECT_FALSE(_beat.foreground());

  hidden.show();
  EXPECT_TRUE(runUntil([this] { return beatRuns(); }));
  hidden.remove();
}

}  // namespace
}  // namespace plimo
