#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <cairomm/surface.h>

#include <functional>
#include <string>

#include "app/controls/brand_mark.h"
#include "app/plimo_chat_app.h"

namespace plimo {
namespace {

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

TEST(Splash, ShowsTheMarkAt72AboveTheReconnectingText) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  PlimoChatApp root;
  auto* mark = dynamic_cast<BrandMark*>(findWidget(&root, [](Gtk::Widget* w) { return dynamic_cast<BrandMark*>(w); }));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->edge(), 72);
  int width = 0, height = 0;
  mark->get_size_request(width, height);
  EXPECT_EQ(width, 72);
  EXPECT_EQ(height, 72);
  auto* label = dynamic_cast<Gtk::Label*>(findWidget(&root, [](Gtk::Widget* w) { return dynamic_cast<Gtk::Label*>(w); }));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), "Đang kết nối lại…");
  EXPECT_TRUE(mark->get_visible());
  EXPECT_TRUE(label->get_visible());
}

}  // namespace
}  // namespace plimo
