// The cropper's picture work: what is refused before decoding, what fails after it, the frame
// geometry and the size of the rendered square.

#include "app/api/avatar_crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "app/api/picture_checks.h"
#include "tests/app/screens/avatar/picture_samples.h"

namespace plimo::testing {
namespace {

// Builds a start marker and one baseline frame header, with height before width and the high byte
// first: 12000 becomes 2E E0. The explicit lengths 5 and 10 are needed because the literals
// contain zero bytes, at which a plain C string would end. No scan follows, so the picture can be
// measured but not decoded.
std::string jpegHeaderOnly(uint16_t width, uint16_t height) {
  std::string sof = std::string("\xFF\xC0\x00\x11\x08", 5) + char(height >> 8) + char(height & 255) + char(width >> 8) +
                    char(width & 255) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return std::string("\xFF\xD8", 2) + sof;
}

// Plain values taken from an opened picture, so table rows can be compared without holding a
// pixbuf. Width and height stay 0 when no image came out.
struct Outcome {
  std::optional<int> tooBig;
  bool failed = false;
  int width = 0;
  int height = 0;
};

Outcome open(const std::string& bytes) {
  OpenedPicture opened = openForCrop(bytes);
  Outcome o{opened.tooBig, opened.failed};
  if (opened.image) {
    o.width = gdk_pixbuf_get_width(opened.image.get());
    o.height = gdk_pixbuf_get_height(opened.image.get());
  }
  return o;
}

// ---- Opening ------------------------------------------------------------------------------------------

TEST(CropOpenTest, RefusedOrFailedBeforeOrWithoutDecoding) {
  std::string badCrc = encodedPicture("png", 40, 30);
  // In a PNG the signature takes 8 bytes, the length 4, the chunk type 4 and the header data 13,
  // so index 29 is the first byte of the header's checksum.
  badCrc[29] = char(badCrc[29] ^ 0x55);
  const std::string jpeg = encodedPicture("jpeg", 400, 300, "90");
  std::string bmpAsPng = encodedPicture("bmp", 40, 30);
  std::string tiffAsPng = encodedPicture("tiff", 40, 30);
  // The size fields are little-endian, 40 by 30. The header can be read, so the failure does not
  // come from unknown dimensions.
  std::string gif = "GIF89a" + std::string("\x28\x00\x1e\x00", 4) + std::string(40, '\0');

  // The tooBig column holds the limit for the format in megapixels, not the picture's size: the
  // largest PNG also reports 36. Exactly 36 million pixels for PNG and 120 million for JPEG pass
  // this check and fail only later, for want of data.
  struct Row {
    const char* what;
    std::string bytes;
    std::optional<int> tooBig;
    bool failed;
  } rows[] = {
      {"PNG of 6000x6001", pngHeaderOnly(6000, 6001), 36, false},
      {"PNG of 6000x6000 has no data to decode", pngHeaderOnly(6000, 6000), std::nullopt, true},
      {"PNG of 4294967295 square never overflows", pngHeaderOnly(0xFFFFFFFF, 0xFFFFFFFF), 36, false},
      {"JPEG of 12000x10001", jpegHeaderOnly(12000, 10001), 120, false},
      {"JPEG of exactly 120 MP is measured, then has nothing to decode", jpegHeaderOnly(12000, 10000), std::nullopt, true},
      {"PNG with a bad header checksum", badCrc, std::nullopt, true},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), std::nullopt, true},
      {"BMP renamed", bmpAsPng, std::nullopt, true},
      {"TIFF renamed", tiffAsPng, std::nullopt, true},
      {"GIF is never decoded", gif, std::nullopt, true},
      {"nothing", "", std::nullopt, true},
  };
  for (const Row& row : rows) {
    Outcome o = open(row.bytes);
    EXPECT_EQ(o.tooBig, row.tooBig) << row.what;
    EXPECT_EQ(o.failed, row.failed) << row.what;
    // No image may be handed out in any of these rows, whichever way the opening ended.
    EXPECT_EQ(o.width, 0) << row.what;
  }
}

// Larger pictures shrink in proportion and smaller ones are not enlarged. 4000 by 3000 becomes
// 3072 by 2304, while 3073 by 100 keeps its height because 99.97 rounds back to 100.
TEST(CropOpenTest, WholePicturesDecodeAtMost3072ASide) {
  struct Row {
    const char* type;
    int width, height;
    int decodedWidth, decodedHeight;
  } rows[] = {
      {"png", 200, 150, 200, 150},
      {"jpeg", 400, 300, 400, 300},
      {"jpeg", 4000, 3000, 3072, 2304},
      {"png", 3073, 100, 3072, 100},
  };
  for (const Row& row : rows) {
    Outcome o = open(encodedPicture(row.type, row.width, row.height));
    EXPECT_FALSE(o.failed) << row.type << row.width;
    EXPECT_EQ(o.width, row.decodedWidth) << row.type << row.width;
    EXPECT_EQ(o.height, row.decodedHeight) << row.type << row.width;
  }
}

// A 64 by 64 decoded frame whose last `greyRows` rows are the decoder's grey fill.
async::GObjectPtr<GdkPixbuf> frameWithGreyRows(int greyRows) {
  // The smart pointer takes over the reference returned by gdk_pixbuf_new, so the frame is freed
  // with its last owner.
  async::GObjectPtr<GdkPixbuf> frame = async::adoptGObject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64));
  gdk_pixbuf_fill(frame.get(), 0x3366CCFF);
  if (greyRows > 0) {
    // A sub-pixbuf shares the pixels of its parent, so filling it paints the frame itself. The
    // unref below drops only the view.
    GdkPixbuf* grey = gdk_pixbuf_new_subpixbuf(frame.get(), 0, 64 - greyRows, 64, greyRows);
    gdk_pixbuf_fill(grey, 0x808080FF);
    g_object_unref(grey);
  }
  return frame;
}

TEST(JpegRowsMissingTest, GreyEdgesCountOnlyWhenTheScannerOrTheirDepthSaysSo) {
  const std::string whole = encodedPicture("jpeg", 320, 240, "85");
  const std::string cut = whole.substr(0, whole.size() / 2);
  std::string unfollowed = whole;  // arithmetic coding: the scanner cannot tell
  // Changes the baseline frame marker into the one for arithmetic coding and leaves the rest of
  // the bytes as they were.
  unfollowed[unfollowed.find(std::string("\xFF\xC0", 2)) + 1] = char(0xC9);
  // A grey bottom alone proves nothing, since a picture may really be grey there. A short scan
  // confirms it and a complete scan clears it. When the scanner cannot tell, depth decides: 20
  // rows count as missing and 8 do not, while a frame that is grey all over is taken as a real
  // picture.
  struct Row {
    const char* what;
    int greyRows;
    const std::string* bytes;
    bool missing;
  } rows[] = {
      {"bottom grey, scan short", 20, &cut, true},
      {"bottom grey, scan complete", 20, &whole, false},
      {"bottom grey 20 deep, cannot tell", 20, &unfollowed, true},
      {"bottom grey 8 deep, cannot tell", 8, &unfollowed, false},
      {"grey all over, cannot tell", 64, &unfollowed, false},
      {"no grey, scan short", 0, &cut, false},
  };
  for (const Row& row : rows) {
    // The temporary frame lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    EXPECT_EQ(rowsMissing(frameWithGreyRows(row.greyRows).get(), *row.bytes), row.missing) << row.what;
  }
}

// The answer has three states: false for a complete scan, true for a short one, and empty when the
// bytes do not allow a verdict. Callers must not read empty as complete.
TEST(JpegScanTest, TellsACompleteScanFromAShortOne) {
  const std::string whole = encodedPicture("jpeg", 320, 240, "85");
  EXPECT_EQ(jpegScanShort(whole), std::optional<bool>(false));
  EXPECT_EQ(jpegScanShort(whole.substr(0, whole.size() - 2)), std::optional<bool>(false));  // no end marker
  EXPECT_EQ(jpegScanShort(whole.substr(0, whole.size() * 3 / 4)), std::optional<bool>(true));
  const size_t scan = whole.find(std::string("\xFF\xDA", 2));
  // Without this check a missing marker would make the offsets below wrap around from npos.
  ASSERT_NE(scan, std::string::npos);
  // Sixty bytes reach past the scan header into the coded data, so the scanner can follow the scan
  // and see it end early.
  EXPECT_EQ(jpegScanShort(whole.substr(0, scan + 60)), std::optional<bool>(true));
  EXPECT_EQ(jpegScanShort(whole.substr(0, scan + 4)), std::nullopt);  // cut inside the scan header
  EXPECT_EQ(jpegScanShort(whole.substr(0, 20)), std::nullopt);  // cut inside its headers
  EXPECT_EQ(jpegScanShort(encodedPicture("png", 10, 10)), std::nullopt);
  std::string arithmetic = whole;
  const size_t sof = arithmetic.find(std::string("\xFF\xC0", 2));
  ASSERT_NE(sof, std::string::npos);
  arithmetic[sof + 1] = char(0xC9);
  EXPECT_EQ(jpegScanShort(arithmetic), std::nullopt);
}

TEST(PictureHeaderTest, FormatAndSizeFromTheHeader) {
  // Unequal sides, so a swap of width and height would show.
  EXPECT_EQ(pictureHeader(encodedPicture("png", 41, 17)), (PictureHeader{"png", 41, 17}));
  EXPECT_EQ(pictureHeader(encodedPicture("jpeg", 41, 17)), (PictureHeader{"jpeg", 41, 17}));
  // Ten bytes are enough for a GIF: its little-endian width and height end there.
  EXPECT_EQ(pictureHeader(std::string("GIF89a\x29\x00\x11\x00", 10)), (PictureHeader{"gif", 41, 17}));
  EXPECT_FALSE(pictureHeader(encodedPicture("bmp", 4, 4)));
  EXPECT_FALSE(pictureHeader(std::string("\x89PNG\r\n\x1a\n", 8)));  // cut short
  EXPECT_TRUE(pictureIntact(encodedPicture("png", 4, 4)));
  // An intact result says nothing about the format, as bytes that are no picture pass too;
  // pictureHeader() has to recognise them separately.
  EXPECT_TRUE(pictureIntact("not a picture"));
}

// ---- Geometry -----------------------------------------------------------------------------------------

TEST(CropGeometryTest, FrameStaysOnThePicture) {
  // At zoom 1 the frame is as wide as the picture's shorter side, so a square picture leaves no
  // room to pan.
  CropGeometry square(100, 100);
  square.moveBy({0.3, 0.3});
  EXPECT_EQ(square.pan(), (CropPoint{0, 0}));

  // Pan is measured in frame diameters. The frame is 100 wide on a picture of 200, which leaves 50
  // pixels or 0.5 diameters each way and nothing vertically, so 0.3 plus 0.9 stops at 0.5.
  CropGeometry landscape(200, 100);
  landscape.moveBy({0.3, 0.3});
  EXPECT_EQ(landscape.pan(), (CropPoint{0.3, 0}));
  landscape.moveBy({0.9, 0});
  EXPECT_EQ(landscape.pan(), (CropPoint{0.5, 0}));

  // Zoomed in at a corner, then out: pulled back so the frame stays inside.
  CropGeometry corner(100, 100);
  // On a square the pan limit is (zoom - 1) / 2, which is 2.5 at zoom 6 and 0.5 at zoom 2. Zooming
  // out must therefore clamp again, or the frame would hang over the edge.
  corner.setZoom(6);
  corner.moveBy({10, -10});
  EXPECT_DOUBLE_EQ(corner.pan().x, 2.5);
  EXPECT_DOUBLE_EQ(corner.pan().y, -2.5);
  corner.setZoom(2);
  EXPECT_DOUBLE_EQ(corner.pan().x, 0.5);
  EXPECT_DOUBLE_EQ(corner.pan().y, -0.5);
  const CropRect r = corner.cropRect();
  // A positive pan moves the picture right, which puts the frame at its left edge; the negative
  // vertical pan puts it at the bottom.
  EXPECT_DOUBLE_EQ(r.left, 0);
  EXPECT_DOUBLE_EQ(r.top + r.side, 100);
}

TEST(CropGeometryTest, ZoomStaysWithinOneToSix) {
  // Every way of zooming must respect the same bounds. The gesture multiplies its starting zoom by
  // the scale, so 5 times 3 ends at 6 and 2 times 0.1 at 1. The toggle zooms in from 1.5 but goes
  // back to 1 from 1.6.
  struct Row {
    double start;
    void (*act)(CropGeometry&);
    double zoom;
  } rows[] = {
      {1, [](CropGeometry& g) { g.setZoom(10); }, 6},
      {2, [](CropGeometry& g) { g.setZoom(0.2); }, 1},
      {1.5, [](CropGeometry& g) { g.toggleZoom(); }, 2},
      {1.6, [](CropGeometry& g) { g.toggleZoom(); }, 1},
      {5, [](CropGeometry& g) { g.scaleGesture(5, {}, {}, {}, 3); }, 6},
      {2, [](CropGeometry& g) { g.scaleGesture(2, {}, {}, {}, 0.1); }, 1},
      {5.9, [](CropGeometry& g) { g.setZoom(g.zoom() * 1.1); }, 6},
  };
  for (const Row& row : rows) {
    CropGeometry g(300, 200);
    g.setZoom(row.start);
    row.act(g);
    EXPECT_DOUBLE_EQ(g.zoom(), row.zoom) << row.start;
  }
}

TEST(CropGeometryTest, ZoomAroundAPointKeepsThatPointUnderIt) {
  CropGeometry g(400, 400);
  // The side drops from 400 to 200 and the frame's centre moves from 200 to 250. A quarter of the
  // new side is 50, which again gives pixel 300.
  g.setZoom(2, {0.25, 0.25});
  EXPECT_EQ(g.pan(), (CropPoint{-0.25, -0.25}));
  const CropRect r = g.cropRect();
  // The point a quarter diameter right and down of the centre was image pixel (300, 300) before.
  EXPECT_DOUBLE_EQ(r.left + r.side / 2 + 0.25 * r.side, 300);
}

// ---- The rendered square ------------------------------------------------------------------------------

TEST(CropRenderTest, OutputHasTheCropsResolutionBetween64And1024) {
  // The side is the decoded picture's shorter side divided by the zoom, then clamped: 2304 is cut
  // to 1024, 150 / 6 = 25 is raised to 64, and 600 / 2 = 300 stays.
  struct Row {
    int width, height;
    double zoom;
    int side;
  } rows[] = {{3072, 2304, 1, 1024}, {200, 150, 6, 64}, {600, 800, 1, 600}, {600, 800, 2, 300}};
  for (const Row& row : rows) {
    OpenedPicture opened = openForCrop(encodedPicture("jpeg", row.width, row.height));
    ASSERT_TRUE(opened.image) << row.width;
    // Built from the decoded size and not from the file's, because cropRect() has to be in pixels
    // of the image that is rendered.
    CropGeometry g(gdk_pixbuf_get_width(opened.image.get()), gdk_pixbuf_get_height(opened.image.get()));
    g.setZoom(row.zoom);
    EXPECT_EQ(g.outputSide(), row.side) << row.width;
    std::optional<std::string> png = renderSquare(opened.image.get(), g.cropRect(), g.outputSide());
    ASSERT_TRUE(png);
    EXPECT_EQ(pictureHeader(*png), (PictureHeader{"png", row.side, row.side})) << row.width;
  }
}

TEST(CropRenderTest, SquareShowsThePartUnderTheFrame) {
  // Left half red, right half blue; the frame panned to the far right shows only blue.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100);
  gdk_pixbuf_fill(pixbuf, 0xFF0000FF);
  GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(pixbuf, 100, 0, 100, 100);
  gdk_pixbuf_fill(right, 0x0000FFFF);
  g_object_unref(right);
  CropGeometry g(200, 100);
  // Clamped to -0.5, since only 50 pixels are free on each side. The frame then covers columns 100
  // to 199, exactly the blue half.
  g.moveBy({-1, 0});
  std::optional<std::string> png = renderSquare(pixbuf, g.cropRect(), 64);
  g_object_unref(pixbuf);
  ASSERT_TRUE(png);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  // Closing tells the loader that the data is complete, so it must come before the finished
  // picture is read.
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf, so it is not unreferenced here, and the loader has to live until
  // the pixels have been checked.
  GdkPixbuf* out = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(out);
  const guchar* p = gdk_pixbuf_read_pixels(out);
  const int stride = gdk_pixbuf_get_rowstride(out);
  // The first, middle and last pixel of the 64 by 64 output. The step of 4 relies on the result
  // having an alpha channel; red is at offset 0 and blue at offset 2.
  for (int at : {0, 32 * stride + 32 * 4, 63 * stride + 63 * 4}) {
    EXPECT_EQ(p[at], 0);
    EXPECT_EQ(p[at + 2], 255);
  }
  g_object_unref(loader);
}

}  // namespace
}  // namespace plimo::testing
