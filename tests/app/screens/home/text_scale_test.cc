// The desktop's text size on the assembled home and chat screens, over the double's demo world: the
// text scale is set the way the desktop sets it (gtk-xft-dpi in GtkSettings), and the screens follow
// it while they show. A chat row's title and a bubble's text grow with it; the tab bar's names stop at
// 1.3 times. Pictures at 1.5 times, wide and at the narrowest window (the chat, the settings and the
// Chats section), in both themes, go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "app/controls/text_scale.h"
#include "app/desktop/window_measures.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/state/prefs/prefs_state.h"
#include "tests/app/screens/home/home_fixture.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";
const char* const kBot = "Bot Nhắc Lại";

class TextScaleTest : public HomeFixture {
 protected:
  TextScaleTest() : _settings(Gtk::Settings::get_default()), _dpi(_settings->property_gtk_xft_dpi().get_value()) {}
  ~TextScaleTest() override { _settings->property_gtk_xft_dpi().set_value(_dpi); }

  // The desktop's text scaling factor, as GNOME hands it to GTK.
  void setTextScale(double scale) {
    _settings->property_gtk_xft_dpi().set_value(int(96 * 1024 * scale));
    idle();
  }
  static bool hasClass(Gtk::Widget& widget, const char* name) { return widget.get_style_context()->has_class(name); }
  // The shown label of `styleClass` that reads `text` (any text when empty).
  Gtk::Label* label(const char* styleClass, const std::string& text = "") {
    return dynamic_cast<Gtk::Label*>(findShown([&](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l != nullptr && hasClass(w, styleClass) && (text.empty() || l->get_text() == text);
    }));
  }
  // The first paragraph of the first shown bubble text.
  Gtk::Label* bubbleText() {
    auto* rich = dynamic_cast<chat::RichTextView*>(
        findShown([](Gtk::Widget& w) { return dynamic_cast<chat::RichTextView*>(&w) != nullptr; }));
    return rich != nullptr && !rich->paragraphs().empty() ? rich->paragraphs().front() : nullptr;
  }
  // The label's font size in pixels, as GTK resolved its style.
  static double fontPx(Gtk::Label& label) {
    double px = 0;
    GtkStyleContext* style = label.get_style_context()->gobj();
    gtk_style_context_get(style, gtk_style_context_get_state(style), "font-size", &px, nullptr);
    return px;
  }
  // The height the label is laid out at, once its layout has settled after a change of scale.
  int heightOf(const std::function<Gtk::Label*()>& find, int other) {
    Gtk::Label* found = nullptr;
    EXPECT_TRUE(pump([&] {
      found = find();
      return found != nullptr && found->get_allocated_height() > 1 && found->get_allocated_height() != other;
    })) << "the text kept its height";
    return found != nullptr ? found->get_allocated_height() : 0;
  }

  Glib::RefPtr<Gtk::Settings> _settings;
  int _dpi;
};

TEST_F(TextScaleTest, AChatRowsTitleAndABubblesTextGrowWithTheDesktopsTextSize) {
  open(1440);
  home()->openChat(chatNamed(kLan));
  idle();
  // The Bot section's row beside Lan's chat open in the pane.
  auto title = [&] { return label("chat-tile-title", kBot); };
  auto bubble = [&] { return bubbleText(); };
  ASSERT_TRUE(pump([&] { return title() != nullptr && title()->get_allocated_height() > 1; }));
  ASSERT_TRUE(pump([&] { return bubble() != nullptr && bubble()->get_allocated_height() > 1; }))
      << "Lan's chat shows a text message";
  EXPECT_DOUBLE_EQ(textScale(), 1.0);
  const int titleAt1 = title()->get_allocated_height();
  const double titlePxAt1 = fontPx(*title());
  const int bubbleAt1 = bubble()->get_allocated_height();

  setTextScale(1.5);
  EXPECT_DOUBLE_EQ(textScale(), 1.5);
  const int titleAt15 = heightOf(title, titleAt1);
  const int bubbleAt15 = heightOf(bubble, bubbleAt1);
  EXPECT_GE(titleAt15, titleAt1 * 1.4) << titleAt1 << " → " << titleAt15;
  EXPECT_GE(bubbleAt15, bubbleAt1 * 1.4) << bubbleAt1 << " → " << bubbleAt15;
  EXPECT_NEAR(fontPx(*title()), titlePxAt1 * 1.5, 0.01);

  // Back to normal size, the texts are as they were.
  setTextScale(1.0);
  EXPECT_EQ(heightOf(title, titleAt15), titleAt1);
  EXPECT_EQ(heightOf(bubble, bubbleAt15), bubbleAt1);
}

TEST_F(TextScaleTest, TheTabBarsNamesGrowToAtMostOnePointThreeTimes) {
  open(desktop::kMinimumWindowSize.width);
  auto name = [&] {
    Gtk::Widget* bar = key("home-tab-bar");
    return dynamic_cast<Gtk::Label*>(findShown([&](Gtk::Widget& w) {
      return dynamic_cast<Gtk::Label*>(&w) != nullptr && hasClass(w, "home-tab-name") && w.is_ancestor(*bar);
    }));
  };
  ASSERT_TRUE(showsKey("home-tab-bar"));
  ASSERT_NE(name(), nullptr);
  struct Case {
    double scale;
    double namePx;
  };
  for (const Case& c : {Case{1.0, 12.0}, Case{1.2, 14.4}, Case{2.0, 15.6}, Case{1.0, 12.0}}) {
    SCOPED_TRACE(c.scale);
    setTextScale(c.scale);
    ASSERT_TRUE(pump([&] { return std::abs(fontPx(*name()) - c.namePx) < 0.01; }))
        << "the bar's name is " << fontPx(*name()) << " px";
    // The chats' rows above it are not capped.
    Gtk::Label* row = label("chat-tile-title");
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(fontPx(*row), 16 * c.scale, 0.01);
  }
}

TEST_F(TextScaleTest, PicturesAtOnePointFiveTimesWideAndNarrowInBothThemes) {
  open(1440);
  const int64_t lan = chatNamed(kLan);
  setTextScale(1.5);
  for (bool light : {false, true}) {
    theme.controller.choose(light ? AppTheme::light : AppTheme::dark);
    clock.advance(std::chrono::seconds(1));
    const std::string suffix = light ? "_light" : "_dark";
    resize(1440);
    home()->openChat(lan);
    idle();
    picture("text_scale_1.5_wide" + suffix);
    navigator().maybePop();
    idle();
    resize(desktop::kMinimumWindowSize.width);
    picture("text_scale_1.5_narrow" + suffix);
    home()->openChat(lan);
    settleRoutes();
    picture("text_scale_1.5_narrow_chat" + suffix);
    navigator().maybePop();
    settleRoutes();
    // The settings over the narrowest home, and the Chats section with its rows.
    state->prefsState().requestSettings();
    settleRoutes();
    ASSERT_TRUE(showsKey("settings-screen"));
    picture("text_scale_1.5_narrow_settings" + suffix);
    navigator().maybePop();
    settleRoutes();
    click("home-tab-people");
    picture("text_scale_1.5_narrow_people" + suffix);
    click("home-tab-bot");
  }
  theme.controller.choose(AppTheme::dark);
}

}  // namespace
}  // namespace plimo::testing
