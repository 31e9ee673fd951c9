/*
 * Draws tray icons from a small picture made with cairo and reads single pixels where the picture,
 * the badge or its label has to show. The fixture writes the picture to a temporary PNG before
 * each test and removes it afterwards. The icons come in rising size, so index 3 is the 64-pixel
 * one, as large as the picture itself, and the badge positions are worked out for it. The last
 * test needs no picture: it checks the byte order, the bus form and the badge texts.
 */
#include "app/desktop/tray_icon.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace plimo::desktop {
namespace {

// A 64-pixel opaque blue square whose top left pixel is fully transparent.
class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from writing to the same file.
    asset = (std::filesystem::temp_directory_path() / ("plimo-tray-" + std::to_string(::getpid()) + ".png")).string();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 1, 1);
    cairo_paint(cr);
    // CLEAR takes colour and alpha away inside the shape. Painting a transparent colour with the
    // default operator would leave the blue as it was.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, 0, 0, 4, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, asset.c_str());
    cairo_surface_destroy(s);
  }
  void TearDown() override { std::filesystem::remove(asset); }

  // Rows follow one another from the top with four bytes a pixel: (2, 1) at width 64 starts at (64
  // + 2) * 4 = 264. The caller keeps x and y inside the picture.
  static std::array<uint8_t, 4> pixel(const TrayPixmap& p, int x, int y) {
    size_t at = (static_cast<size_t>(y) * p.width + x) * 4;
    return {p.argb[at], p.argb[at + 1], p.argb[at + 2], p.argb[at + 3]};
  }
  // An exact match, so it holds only where the badge covers the whole pixel; points on its
  // smoothed edge fail.
  static bool isRed(std::array<uint8_t, 4> argb) {
    return argb[0] == 255 && argb[1] == 0xE5 && argb[2] == 0x39 && argb[3] == 0x35;
  }
  static bool isBlue(std::array<uint8_t, 4> argb) { return argb == std::array<uint8_t, 4>{255, 0, 0, 255}; }

  std::string asset;
};

TEST_F(TrayIconTest, FourSizesWithAlphaFirst) {
  std::vector<TrayPixmap> plain = drawTrayIcon(0, asset);
  ASSERT_EQ(plain.size(), 4u);
  int sizes[] = {22, 32, 48, 64};
  for (size_t i = 0; i < 4; ++i) {
    const TrayPixmap& p = plain[i];
    EXPECT_EQ(p.width, sizes[i]);
    EXPECT_EQ(p.height, sizes[i]);
    ASSERT_EQ(p.argb.size(), static_cast<size_t>(sizes[i] * sizes[i] * 4));
    // The cleared corner of 4 pixels shrinks to 4 * 22 / 64 = 1.375 at the smallest size, which
    // still covers this pixel.
    EXPECT_EQ(pixel(p, 0, 0)[0], 0) << sizes[i];
    EXPECT_TRUE(isBlue(pixel(p, p.width / 2, p.height / 2)));
    // Without a badge the lower right corner keeps the picture.
    EXPECT_TRUE(isBlue(pixel(p, p.width - 2, p.height - 2)));
  }
}

TEST_F(TrayIconTest, OneDigitIsACircleAndNinePlusAPill) {
  TrayPixmap seven = drawTrayIcon(7, asset)[3];
  TrayPixmap many = drawTrayIcon(10, asset)[3];
  // For 64 pixels the badge is 35.84 high; its left middle lies at (28.2, 46) for the circle and at
  // (14.1, 46) for the pill.
  EXPECT_TRUE(isRed(pixel(seven, 32, 46)));
  // x = 19 lies between the two left ends, 14.1 and 28.2, so it is outside the circle and inside
  // the pill.
  EXPECT_TRUE(isBlue(pixel(seven, 19, 46)));
  EXPECT_TRUE(isRed(pixel(many, 19, 46)));
  // Inside the square around the circle but outside its curve: about 22.7 from the middle, with a
  // radius of 17.92.
  EXPECT_TRUE(isBlue(pixel(seven, 30, 30)));
  // The label is drawn in white inside the badge, around its middle.
  auto whiteAround = [](const TrayPixmap& p, int cx, int cy) {
    // Counts in a square of 17 by 17 pixels. The limit of 220 lets in nearly white pixels at the
    // edges of the strokes.
    int white = 0;
    for (int y = cy - 8; y <= cy + 8; ++y) {
      for (int x = cx - 8; x <= cx + 8; ++x) {
        auto px = pixel(p, x, y);
        if (px[0] == 255 && px[1] > 220 && px[2] > 220 && px[3] > 220) ++white;
      }
    }
    return white;
  };
  EXPECT_GT(whiteAround(seven, 46, 46), 15);
  EXPECT_GT(whiteAround(many, 39, 46), 25);
  EXPECT_NE(drawTrayIcon(3, asset)[3], seven);
}

TEST_F(TrayIconTest, AMissingAssetFails) {
  EXPECT_THROW(drawTrayIcon(1, asset + ".none"), std::runtime_error);
}

TEST(TrayPixmapTest, ReordersRgbaToArgbAndGoesOnTheBusAsIiay) {
  TrayPixmap p = TrayPixmap::fromRgba(2, 1, {1, 2, 3, 4, 10, 20, 30, 40});
  EXPECT_EQ(p.argb, (std::vector<uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
  // A new GVariant has a floating reference; sinking it makes the test the owner, so the unref
  // below releases it.
  GVariant* v = g_variant_ref_sink(p.toDBus());
  EXPECT_STREQ(g_variant_get_type_string(v), "(iiay)");
  gchar* text = g_variant_print(v, FALSE);
  EXPECT_STREQ(text, "(2, 1, [0x04, 0x01, 0x02, 0x03, 0x28, 0x0a, 0x14, 0x1e])");
  g_free(text);
  g_variant_unref(v);
  EXPECT_EQ(badgeLabel(0), "");
  EXPECT_EQ(badgeLabel(9), "9");
  EXPECT_EQ(badgeLabel(10), "9+");
}

}  // namespace
}  // namespace plimo::desktop
