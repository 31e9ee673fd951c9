// The unread divider over the chat wallpapers, in a real window: the count in its chip, or "Đã đọc
// hết" once everything is read, readable over every wallpaper of both themes, and drawn in the new
// theme's colours as soon as the theme turns. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/controls/wallpaper.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_divider_controller.h"
#include "app/screens/chat/rows/unread_divider.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

struct GtkStarted {
  GtkStarted() { initGtk(); }
};

Argb pixel(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
  const auto* row = reinterpret_cast<const uint32_t*>(surface->get_data() + y * surface->get_stride());
  return 0xFF000000 | (row[x] & 0xFFFFFF);
}

// How well the text in `area` stands out: the contrast of its most distinct pixel against the colour
// that covers most of the area (what the text stands on).
double textContrast(Gtk::Window& window, const Gdk::Rectangle& area) {
  auto surface = drawWindow(window);
  std::map<Argb, int> counts;
  for (int y = area.get_y(); y < area.get_y() + area.get_height(); ++y) {
    for (int x = area.get_x(); x < area.get_x() + area.get_width(); ++x) ++counts[pixel(surface, x, y)];
  }
  const Argb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->first;
  double best = 1;
  for (const auto& [colour, n] : counts) best = std::max(best, contrastRatio(colour, ground));
  return best;
}

class UnreadDividerTest : public ::testing::Test, private GtkStarted {
 public:
  UnreadDividerTest() {
    setCurrentLanguage("vi");
    overlay.add(wallpaper);
    column.set_valign(Gtk::ALIGN_CENTER);
    overlay.add_overlay(column);
    window.add(overlay);
    window.set_default_size(520, 120);
  }
  ~UnreadDividerTest() override {
    if (divider) column.remove(*divider);
    window.remove();
  }

  chat::UnreadDivider& show(int count) {
    if (divider) column.remove(*divider);
    divider = std::make_unique<chat::UnreadDivider>(clock, controller, count);
    column.pack_start(*divider, Gtk::PACK_SHRINK);
    window.show_all();
    waitFor([&] { return divider->get_allocated_width() > 1; });
    return *divider;
  }

  Gtk::Label& label() {
    return *dynamic_cast<Gtk::Label*>(
        findWidget(*divider, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w) != nullptr; }));
  }
  // Where `widget` is drawn in the window.
  Gdk::Rectangle areaOf(Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  }
  Gdk::Rectangle textArea() { return areaOf(label()); }
  // The chip's own colour, drawn beside the dot at the chip's start.
  Argb chipFill() {
    const Gdk::Rectangle chip = areaOf(*label().get_parent()->get_parent());
    return 0xFF000000 | pixelAt(window, chip.get_x() + 8, chip.get_y() + chip.get_height() / 2);
  }

  DarkTheme theme;
  async::VirtualClock clock;
  message_list::UnreadDividerController controller{clock};
  Gtk::Window window;
  Gtk::Overlay overlay;
  WallpaperLayer wallpaper{""};
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<chat::UnreadDivider> divider;
};

TEST_F(UnreadDividerTest, AllReadStaysReadableOverEveryWallpaperOfBothThemes) {
  for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
    PlimoPalette::setCurrent(PlimoPalette::forBrightness(brightness));
    const std::string themeName = brightness == Brightness::dark ? "dark" : "light";
    for (const Wallpaper& paper : wallpapers()) {
      SCOPED_TRACE(themeName + " " + paper.name);
      wallpaper.setWallpaper(paper.name);
      for (const int count : {3, 0}) {
        chat::UnreadDivider& shown = show(count);
        EXPECT_EQ(shown.text(), count > 0 ? "3 tin chưa đọc" : "Đã đọc hết");
        const double contrast = textContrast(window, textArea());
        EXPECT_GE(contrast, 4.5) << shown.text();
        saveScreenshot(window, "unread-divider-" + themeName + "-" + (paper.name.empty() ? "default" : paper.name) +
                                   (count > 0 ? "-unread" : "-all-read"));
      }
    }
  }
}

TEST_F(UnreadDividerTest, TurningTheThemeRecoloursTheDividerOnScreen) {
  struct Case {
    AppTheme from, to;
    int count;
    Argb fill;  // the chip's, in the theme turned to
  };
  const Case cases[] = {
      {AppTheme::dark, AppTheme::light, 0, PlimoPalette::light().panel},
      {AppTheme::dark, AppTheme::light, 3, 0xFFDFF0EC},
      {AppTheme::light, AppTheme::dark, 0, PlimoPalette::dark().panel},
      {AppTheme::light, AppTheme::dark, 3, 0xFF0F2A35},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.to == AppTheme::light ? "light" : "dark") + (c.count ? "-unread" : "-all-read");
    SCOPED_TRACE(name);
    theme.controller.choose(c.from);
    show(c.count);
    ASSERT_NE(chipFill(), c.fill);
    theme.controller.choose(c.to);
    // The new style sheet reaches the widgets with the next frame.
    EXPECT_TRUE(waitFor([&] { return chipFill() == c.fill; })) << "the chip kept the other theme's colour";
    EXPECT_GE(textContrast(window, textArea()), 4.5);
    saveScreenshot(window, "unread-divider-turned-" + name);
  }
}

}  // namespace
}  // namespace plimo::testing
