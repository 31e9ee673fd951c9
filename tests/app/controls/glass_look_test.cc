// Glass surfaces, the glass band and the gradient button over a chat background, in both palettes:
// pictures saved for a person to look at, and the colours they must have read back from them.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "app/controls/glass_surface.h"
#include "app/controls/gradient_button.h"
#include "app/controls/pointer_cursor.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/support/loop_until.h"

namespace plimo {
namespace {

using testing::near;
using testing::pixelAt;
using testing::settle;

// `top` composited over the opaque `bottom`.
Argb over(Argb bottom, Argb top) {
  return 0xFF000000 | (lerpArgb(bottom, top | 0xFF000000, ((top >> 24) & 0xFF) / 255.0) & 0x00FFFFFF);
}

// A chat-like background: the palette's chat colour with a few bubbles on the left, so the glass shows
// what is behind it; the right half stays plain for colour checks.
class ChatBackdrop : public Gtk::DrawingArea {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const PlimoPalette& p = PlimoPalette::current();
    setSourceColour(cr, p.chatBg);
    cr->paint();
    // Under the band's right side, a strip in the accent: the band's fill is the chat colour itself.
    cr->rectangle(200, 0, 220, 100);
    setSourceColour(cr, p.teal);
    cr->fill();
    for (int i = 0; i < 6; ++i) {
      addRoundedRect(cr, 12, 20 + i * 56, 150, 40, 14);
      setSourceColour(cr, i % 2 ? p.mineBubble : p.theirBubble);
      cr->fill();
    }
    return true;
  }
};

class GlassLook : public ::testing::Test {
 protected:
  void SetUp() override {
    _backdrop.set_size_request(420, 380);
    _overlay.add(_backdrop);

    _band.set_valign(Gtk::ALIGN_START);
    _overlay.add_overlay(_band);

    _title.set_margin_start(16);
    _title.set_margin_end(16);
    _title.set_margin_top(8);
    _title.set_margin_bottom(8);
    _pill.add(_title);
    _pill.set_halign(Gtk::ALIGN_CENTER);
    _pill.set_valign(Gtk::ALIGN_START);
    _pill.set_margin_top(16);
    _overlay.add_overlay(_pill);

    _panel.set_size_request(180, 80);
    _panel.set_halign(Gtk::ALIGN_END);
    _panel.set_valign(Gtk::ALIGN_START);
    _panel.set_margin_top(120);
    _panel.set_margin_end(24);
    _overlay.add_overlay(_panel);

    _buttons.set_valign(Gtk::ALIGN_END);
    _buttons.set_margin_start(24);
    _buttons.set_margin_end(24);
    _buttons.set_margin_bottom(24);
    _buttons.pack_start(_signIn, Gtk::PACK_SHRINK);
    _buttons.pack_start(_busy, Gtk::PACK_SHRINK);
    _overlay.add_overlay(_buttons);

    _window.add(_overlay);
    _window.show_all();
    settle();
  }
  void TearDown() override {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
  }

  // The window once it has come to rest: the buttons' colours move for 200 ms after a swap, so the
  // picture is taken when two in a row agree (the turning ring of the busy button aside).
  Cairo::RefPtr<Cairo::ImageSurface> picture(const std::string& name) {
    _window.queue_draw();
    settle(std::chrono::milliseconds(250));
    auto shot = testing::snapshot(_window);
    for (int tries = 0; tries < 40; ++tries) {
      settle(std::chrono::milliseconds(50));
      auto next = testing::snapshot(_window);
      const bool same = samePicture(shot, next);
      shot = next;
      if (same) break;
    }
    testing::savePicture(shot, name);
    return shot;
  }

  bool samePicture(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
    const Gtk::Allocation ring = _busy.get_allocation();
    int rx = 0, ry = 0;
    _busy.translate_coordinates(_window, 0, 0, rx, ry);
    for (int y = 0; y < a->get_height(); ++y) {
      for (int x = 0; x < a->get_width(); ++x) {
        const bool onRing = x >= rx && x < rx + ring.get_width() && y >= ry && y < ry + ring.get_height();
        if (!onRing && pixelAt(a, x, y) != pixelAt(b, x, y)) return false;
      }
    }
    return true;
  }

  // Where a point of `widget` falls in the window's picture.
  std::pair<int, int> at(Gtk::Widget& widget, int x, int y) {
    int wx = 0, wy = 0;
    widget.translate_coordinates(_window, x, y, wx, wy);
    return {wx, wy};
  }

  testing::ThemeOnScreen _theme;
  ThemeController& _controller = _theme.controller;
  Gtk::Window _window;
  Gtk::Overlay _overlay;
  ChatBackdrop _backdrop;
  GlassBand _band{64};
  GlassSurface _pill{{.borderRadius = 18, .key = "chat-title-pill"}};
  Gtk::Label _title{"Nhóm bạn bè"};
  GlassSurface _panel{{.borderRadius = 14, .strong = true}};
  Gtk::Box _buttons{Gtk::ORIENTATION_VERTICAL, 12};
  int _taps = 0;
  GradientButton _signIn{{.label = "Đăng nhập", .onTap = [this] { ++_taps; }, .icon = "login", .key = "sign-in"}};
  GradientButton _busy{{.label = "Đang gửi", .onTap = [this] { ++_taps; }, .busy = true}};
};

TEST_F(GlassLook, GlassIsTranslucentOverTheChatAndCastsItsPaletteShadow) {
  // Laid out in the light theme first: the longer dark shadow must still show after the swap.
  _controller.choose(AppTheme::light);
  _panel.queue_resize();
  settle();
  for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
    _controller.choose(theme);
    const PlimoPalette& p = PlimoPalette::current();
    const auto shot = picture(theme == AppTheme::dark ? "glass_dark" : "glass_light");
    const char* name = theme == AppTheme::dark ? "dark" : "light";

    // Deep inside the panel: the chat, the full shadow beneath the surface, then the glass fill.
    auto [x, y] = at(_panel, 40, 20);
    EXPECT_TRUE(near(pixelAt(shot, x, y), over(over(p.chatBg, p.glassShadow), p.glass), 3)) << name;

    // The shadow falls below the surface, further in the dark theme (6 down, blur 18) than in the
    // light one (2 down, blur 12), and is gone well below it.
    auto [bx, bottom] = at(_panel, 90, _panel.get_allocated_height());
    int reach = 0;
    while (reach < 30 && pixelAt(shot, bx, bottom + reach) != (p.chatBg | 0xFF000000)) ++reach;
    const GlassShadow shadow = glassShadowFor(p.brightness);
    EXPECT_GT(reach, 0) << name;
    EXPECT_LE(reach, shadow.dy + shadow.blur / 2 + 1) << name;
    EXPECT_GE(reach, shadow.dy + shadow.blur / 2 - 4) << name;
  }
}

TEST_F(GlassLook, ReducedMotionMakesGlassAlmostOpaque) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  const PlimoPalette& p = PlimoPalette::current();
  EXPECT_TRUE(glassPlain(_panel));
  const auto shot = picture("glass_plain_dark");
  auto [x, y] = at(_panel, 40, 20);
  EXPECT_TRUE(near(pixelAt(shot, x, y), over(over(p.chatBg, p.glassShadow), withOpacity(p.glass, 0.94)), 3));
  auto [bx, by] = at(_band, 380, 30);
  EXPECT_TRUE(near(pixelAt(shot, bx, by), over(p.teal, withOpacity(p.glassBand, 0.94)), 3));

  // Each of the three redraws the glass by itself.
  int draws = 0;
  auto counting = _band.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        ++draws;
        return false;
      },
      false);  // ahead of the band's own drawing, which ends the signal
  auto redrawnAfter = [&](const std::function<void()>& change) {
    settle();
    const int before = draws;
    change();
    return testing::runUntil([&] { return draws > before; }, std::chrono::seconds(2));
  };
  EXPECT_TRUE(redrawnAfter([] { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }));
  EXPECT_FALSE(glassPlain(_panel));
  EXPECT_TRUE(redrawnAfter([] { reduceTransparency().set(true); }));  // the flag alone makes it plain too
  EXPECT_TRUE(glassPlain(_panel));
  EXPECT_TRUE(redrawnAfter([] { reduceTransparency().set(false); }));
  EXPECT_FALSE(glassPlain(_panel));
  EXPECT_TRUE(redrawnAfter([] { Gtk::Settings::get_default()->property_gtk_theme_name() = "HighContrast"; }));
  EXPECT_TRUE(glassPlain(_panel));
  Gtk::Settings::get_default()->property_gtk_theme_name() = "Adwaita";
  counting.disconnect();
}

TEST_F(GlassLook, TheBandIsSolidForItsHeightThenFades) {
  const PlimoPalette& p = PlimoPalette::current();
  EXPECT_EQ(_band.get_allocated_height(), 82);
  const auto shot = picture("glass_band_dark");
  for (int y : {0, 30, 63}) {
    auto [x, wy] = at(_band, 380, y);
    EXPECT_TRUE(near(pixelAt(shot, x, wy), over(p.teal, p.glassBand), 2)) << y;
  }
  auto [x, mid] = at(_band, 380, 73);
  const uint32_t halfway = pixelAt(shot, x, mid);
  EXPECT_FALSE(near(halfway, over(p.teal, p.glassBand), 2));
  EXPECT_FALSE(near(halfway, p.teal | 0xFF000000, 1));
  auto [lx, last] = at(_band, 380, 81);
  EXPECT_TRUE(near(pixelAt(shot, lx, last), p.teal | 0xFF000000, 2));
}

TEST_F(GlassLook, TheGradientButtonRunsFromTealToVioletInTheDarkThemeAndIsFlatInTheLight) {
  _controller.choose(AppTheme::dark);
  auto dark = picture("gradient_button_dark");
  const int width = _signIn.get_allocated_width(), height = _signIn.get_allocated_height();
  EXPECT_EQ(height, 50);
  auto [lx, ly] = at(_signIn, 20, 6);
  auto [rx, ry] = at(_signIn, width - 20, height - 6);
  const Argb start = pixelAt(dark, lx, ly), end = pixelAt(dark, rx, ry);
  EXPECT_TRUE(near(start, 0xFF14B8A6, 40)) << std::hex << start;
  EXPECT_TRUE(near(end, 0xFF8B5CF6, 40)) << std::hex << end;

  _controller.choose(AppTheme::light);
  auto light = picture("gradient_button_light");
  EXPECT_TRUE(near(pixelAt(light, lx, ly), PlimoPalette::light().tealFill, 2));
  EXPECT_TRUE(near(pixelAt(light, rx, ry), PlimoPalette::light().tealFill, 2));
  // Busy: the same fill at 0.6 over the chat.
  auto [bx, by] = at(_busy, width - 20, 6);
  EXPECT_TRUE(near(pixelAt(light, bx, by),
                   lerpArgb(PlimoPalette::light().chatBg, PlimoPalette::light().tealFill, 0.6), 3));
}

// What a button shows: its visible labels' texts and whether a ring turns.
std::pair<std::vector<std::string>, bool> shown(Gtk::Button& button) {
  std::vector<std::string> texts;
  bool ring = false;
  for (Gtk::Widget* child : static_cast<Gtk::Container*>(button.get_child())->get_children()) {
    if (!child->get_visible()) continue;
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) texts.push_back(label->get_text());
    if (dynamic_cast<Gtk::Spinner*>(child)) ring = true;
  }
  return {texts, ring};
}

TEST_F(GlassLook, ABusyButtonShowsOnlyItsRingIgnoresTapsAndShowsTheArrow) {
  installPointerCursors();
  EXPECT_EQ(shown(_busy), std::make_pair(std::vector<std::string>{}, true));
  EXPECT_EQ(shown(_signIn), std::make_pair(std::vector<std::string>{"login", "Đăng nhập"}, false));
  _busy.clicked();
  EXPECT_EQ(_taps, 0);
  testing::pointAt(_busy);
  EXPECT_EQ(testing::cursorUnderPointer(), GDK_LEFT_PTR);
  _signIn.clicked();
  EXPECT_EQ(_taps, 1);
  testing::pointAt(_signIn);
  EXPECT_EQ(testing::cursorUnderPointer(), GDK_HAND2);

  _busy.setBusy(false);
  settle();
  EXPECT_EQ(shown(_busy), std::make_pair(std::vector<std::string>{"Đang gửi"}, false));
  _busy.clicked();
  EXPECT_EQ(_taps, 2);
  testing::pointAt(_busy);
  EXPECT_EQ(testing::cursorUnderPointer(), GDK_HAND2);
  EXPECT_EQ(_signIn.get_accessible()->get_name(), "Đăng nhập");
  EXPECT_EQ(_signIn.get_name(), "sign-in");
}

// The fonts the style sheet names are installed: text in Roboto, and an icon name in the rounded
// icon font turning into one glyph.
TEST_F(GlassLook, TextIsRobotoAndIconNamesBecomeOneGlyph) {
  auto firstRun = [](Gtk::Label& label) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(label.get_layout()->gobj(), 0);
    return static_cast<PangoGlyphItem*>(line->runs->data);
  };
  auto family = [](PangoGlyphItem* run) {
    PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
    std::string name = pango_font_description_get_family(d);
    pango_font_description_free(d);
    return name;
  };
  Gtk::Label icon("send");
  icon.get_style_context()->add_class("plimo-icon");
  _buttons.pack_start(icon, Gtk::PACK_SHRINK);
  icon.show();
  settle();
  EXPECT_EQ(family(firstRun(_title)), "Roboto");
  EXPECT_EQ(family(firstRun(icon)), "Material Icons Round");
  EXPECT_EQ(firstRun(icon)->glyphs->num_glyphs, 1);
}

}  // namespace
}  // namespace plimo
