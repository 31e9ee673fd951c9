// The mascot painter: each mood speaking, idle, listening and thinking, both looks, light and dark,
// at 176 and 48 px, against the checked-in pictures under tests/app/screens/voice_chat/mascot
// (within a tolerance), with pixel probes of the body, the eye ink and the highlight; the repaint
// rule; the caches' limits; and a disposed cache, which raises mascotFailed and leaves the canvas
// as it was. Pictures go to <build>/screenshots/mascot; PLIMO_UPDATE_MASCOT=1 rewrites the
// references.

#include <gtest/gtest.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/screens/voice_chat/mascot_painter.h"

namespace plimo::voice_chat_views {
namespace {

namespace fs = std::filesystem;

// Paints mascots on surfaces in memory and checks the resulting pixels, the paint cache's counts
// and the state of the canvas afterwards. painted() makes one image over the panel's colour,
// pixel() and near() read and compare single points, and differingShare() builds on both to
// compare whole pictures. The cache is handed in by the caller: the picture test takes a new one
// for each image, while the cache test keeps one through many paintings and counts its misses. The
// remaining tests look at the repaint rule, a disposed cache and the places of the thinking dots.
Cairo::RefPtr<Cairo::ImageSurface> painted(MascotStyle style, bool light, const MascotFrame& frame, int side,
                                           MascotPaintCache& cache, double ratio = 1) {
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
  auto cr = Cairo::Context::create(image);
  // The panel's colour behind, so that the pictures read as they do on screen.
  if (light) cr->set_source_rgb(1, 1, 1);
  else cr->set_source_rgb(0x12 / 255.0, 0x19 / 255.0, 0x33 / 255.0);
  // The opaque ground has to be there first. Cairo keeps ARGB32 colours multiplied by their alpha,
  // so over an opaque ground the stored channels are the colours one sees.
  cr->paint();
  MascotPainter(style, light, frame, cache, ratio).paint(cr, side, side);
  // Cairo requires a flush before the image's bytes are read directly, as pixel() does.
  image->flush();
  return image;
}

// The stride is in bytes, so the row is found before the cast to 32-bit pixels. The mask drops the
// alpha: 0xFF8B5CF6 is returned as 0x8B5CF6. The point must lie inside the image, since nothing is
// checked here.
uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
  const unsigned char* row = image->get_data() + y * image->get_stride();
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

// Compares red, green and blue one by one, with the tolerance itself still allowed: at 4, 0x8B
// matches 0x8F but not 0x90. The casts to int matter, because an unsigned difference would wrap
// round instead of going negative.
bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

// The share of pixels that differ by more than a little from the reference.
double differingShare(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
  // Pictures of unequal size count as wholly different, which also keeps the loop below from
  // reading outside the smaller one.
  if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return 1;
  int off = 0;
  for (int y = 0; y < a->get_height(); ++y) {
    for (int x = 0; x < a->get_width(); ++x) off += near(pixel(a, x, y), pixel(b, x, y), 24) ? 0 : 1;
  }
  // The cast comes before the division; whole numbers would give 0 for anything short of a full
  // mismatch.
  return static_cast<double>(off) / (a->get_width() * a->get_height());
}

// The name begins the picture's file name, so renaming a look means renaming its references too.
struct Look {
  const char* name;
  MascotStyle style;
  bool light;
};
struct Pose {
  const char* name;
  MascotFrame frame;
};

TEST(MascotPainter, PicturesMatchTheReferences) {
  const fs::path references = fs::path(PLIMO_SOURCE_DIR) / "tests/app/screens/voice_chat/mascot";
  const fs::path out = fs::path(PLIMO_BUILD_DIR) / "screenshots" / "mascot";
  fs::create_directories(out);
  // Only the variable's presence is looked at, so any value, even an empty one, turns rewriting
  // on.
  const bool update = std::getenv("PLIMO_UPDATE_MASCOT") != nullptr;
  const Look looks[] = {{"c_dark", MascotStyle::c, false}, {"c_light", MascotStyle::c, true},
                        {"b_dark", MascotStyle::b, false}, {"b_light", MascotStyle::b, true}};
  const Pose poses[] = {{"speak_neutral", mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, 0.1)},
                        {"speak_happy", mascotFrame(MascotPose::speak, MascotMood::happy, 0, 0, 0.1)},
                        {"speak_sorry", mascotFrame(MascotPose::speak, MascotMood::sorry, 0, 0, 0)},
                        {"idle", mascotFrame(MascotPose::idle, MascotMood::neutral, 0, 0, 0)},
                        {"listen", mascotFrame(MascotPose::listen, MascotMood::neutral, 0, 6.0 / 11, 0)},
                        {"think", mascotFrame(MascotPose::think, MascotMood::neutral, 0, 0, 0.3)}};
  // Four looks, six poses and two sizes make 48 pictures. The frames are worked out once above and
  // shared by all looks.
  for (const Look& look : looks) {
    for (const Pose& pose : poses) {
      for (int side : {176, 48}) {
        MascotPaintCache cache;
        auto image = painted(look.style, look.light, pose.frame, side, cache);
        const std::string name = std::string(look.name) + "_" + pose.name + "_" + std::to_string(side) + ".png";
        // Written before any comparison, so a picture that fails is there to be looked at.
        image->write_to_png((out / name).string());
        SCOPED_TRACE(name);
        if (update) {
          image->write_to_png((references / name).string());
          continue;
        }
        // Loading a missing file would throw, so it is checked first. A failed ASSERT leaves the
        // test, and later pictures are then not painted.
        ASSERT_TRUE(fs::exists(references / name));
        auto reference = Cairo::ImageSurface::create_from_png((references / name).string());
        // Fewer than one pixel in a hundred may be off: at most 309 of 30976 at 176 px, and 23 of
        // 2304 at 48 px.
        EXPECT_LT(differingShare(image, reference), 0.01);
      }
    }
  }
}

TEST(MascotPainter, PixelProbes) {
  MascotPaintCache cache;
  const MascotFrame idle;
  auto big = painted(MascotStyle::c, false, idle, 176, cache);
  // Positions are given on a grid of 64 units and scaled to pixels. Here a unit is 2.75 px, so the
  // body's point (50, 18) is read at pixel (137, 49).
  const double u = 176.0 / 64;
  // The c body is violet; the left eye's ink below its highlight; the highlight is white.
  EXPECT_TRUE(near(pixel(big, static_cast<int>(50 * u), static_cast<int>(18 * u)), 0x8B5CF6, 4));
  EXPECT_TRUE(near(pixel(big, static_cast<int>(23.5 * u), static_cast<int>(28 * u)), 0x0B1226, 4));
  const double g = 5.2, e = 6.4;
  // The highlight's point is (22.2, 22.76) in units, which is pixel (61, 62) here and pixel (16,
  // 17) in the small picture below.
  const int hx = static_cast<int>((23.5 - 0.25 * g) * u), hy = static_cast<int>((25 - 0.35 * e) * u);
  EXPECT_TRUE(near(pixel(big, hx, hy), 0xFFFFFF, 8)) << std::hex << pixel(big, hx, hy);
  // At 48 px there is no highlight: the same spot is eye ink.
  auto small = painted(MascotStyle::c, false, idle, 48, cache);
  const double v = 48.0 / 64;
  EXPECT_TRUE(near(pixel(small, static_cast<int>((23.5 - 0.25 * g) * v), static_cast<int>((25 - 0.35 * e) * v)),
                   0x0B1226, 16))
      << std::hex << pixel(small, static_cast<int>((23.5 - 0.25 * g) * v), static_cast<int>((25 - 0.35 * e) * v));
}

// Each painter below differs from the first in one argument, so a comparison left out of
// shouldRepaint fails on its own line. Two caches count as different even when both are empty.
TEST(MascotPainter, RepaintsOnlyWhenSomethingDrawnChanged) {
  MascotPaintCache cache, other;
  const MascotFrame frame = mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, 0.2);
  const MascotPainter painter(MascotStyle::c, false, frame, cache, 1);
  EXPECT_FALSE(MascotPainter(MascotStyle::c, false, frame, cache, 1).shouldRepaint(painter));
  EXPECT_TRUE(MascotPainter(MascotStyle::b, false, frame, cache, 1).shouldRepaint(painter));
  EXPECT_TRUE(MascotPainter(MascotStyle::c, true, frame, cache, 1).shouldRepaint(painter));
  EXPECT_TRUE(MascotPainter(MascotStyle::c, false, frame, cache, 2).shouldRepaint(painter));
  EXPECT_TRUE(MascotPainter(MascotStyle::c, false, frame, other, 1).shouldRepaint(painter));
  MascotFrame moved = frame;
  moved.mouthOpen += 0.01;
  EXPECT_TRUE(MascotPainter(MascotStyle::c, false, moved, cache, 1).shouldRepaint(painter));
}

TEST(MascotPaintCache, ASpeakingMascotReusesOneFaceAndTheOldestGoes) {
  MascotPaintCache cache;
  // About twenty phases change the body's offset and the mouth, yet the face is drawn once and
  // then reused.
  for (double phase = 0; phase < 1; phase += 0.05) {
    painted(MascotStyle::c, false, mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, phase), 176, cache);
  }
  EXPECT_EQ(cache.rasterMisses(), 1) << "the body's motion and the mouth are not in the face";
  // Nine gaze values join the speaking face, which makes ten faces. The images are capped: with
  // the two oldest gone, 0.2 to 0.9 remain.
  for (int i = 1; i <= 9; ++i) {
    MascotFrame frame;
    frame.lookX = i * 0.1;
    painted(MascotStyle::c, false, frame, 176, cache);
  }
  EXPECT_EQ(cache.rasters(), MascotPaintCache::kRasters);
  EXPECT_EQ(cache.faces(), 10u);
  const int misses = cache.rasterMisses();
  MascotFrame first;
  // The value must equal the earlier one to the last bit to be the same face. 2 * 0.1 is exactly
  // 0.2 as a double, whereas 3 * 0.1 is not 0.3.
  first.lookX = 0.2;  // the oldest still kept: the speaking face and 0.1 went
  painted(MascotStyle::c, false, first, 176, cache);
  EXPECT_EQ(cache.rasterMisses(), misses);
  painted(MascotStyle::c, false, mascotFrame(MascotPose::speak, MascotMood::neutral, 0, 0, 0), 176, cache);
  EXPECT_EQ(cache.rasterMisses(), misses + 1) << "the least recently used image was evicted";
}

TEST(MascotPainter, ADisposedCacheRaisesTheFailureAndRestoresTheCanvas) {
  MascotPaintCache cache;
  // Disposing twice must be harmless, so the second call is part of the test.
  cache.dispose();
  cache.dispose();
  auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 64, 64);
  auto cr = Cairo::Context::create(image);
  // The shift and the green source mark the canvas, so that anything the painter leaves behind can
  // be seen afterwards.
  cr->translate(3, 4);
  cr->save();
  cr->set_source_rgb(0, 1, 0);
  MascotPainter(MascotStyle::c, false, MascotFrame{}, cache, 1).paint(cr, 64, 64);
  EXPECT_TRUE(MascotPainter::mascotFailed().value());
  double x = 0, y = 0;
  // The origin goes through the caller's shift and must land on (3, 4).
  cr->user_to_device(x, y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  double r, g, b, a;
  cairo_pattern_get_rgba(cr->get_source()->cobj(), &r, &g, &b, &a);
  EXPECT_EQ(g, 1) << "the source the canvas had";
  // Matches the save made above. Cairo puts a context into an error state on a restore without a
  // save, so one restore too many in the painter would show in the status.
  cr->restore();
  EXPECT_EQ(cairo_status(cr->cobj()), CAIRO_STATUS_SUCCESS) << "the caller's own save is still there";
}

// At 0.2 the first dot is 2.4 above its resting height of 5, while the third has yet to move.
TEST(MascotDots, JumpOneAfterAnother) {
  EXPECT_DOUBLE_EQ(mascotDotsAt(false, 0.2)[0].y, 5 - 2.4);
  EXPECT_DOUBLE_EQ(mascotDotsAt(false, 0.2)[2].y, 5) << "the third has not started";
  EXPECT_DOUBLE_EQ(mascotDotsAt(false, 0.75)[1].y, 5) << "all rest from 0.7";
  EXPECT_DOUBLE_EQ(mascotDotsAt(true, 0)[0].radius, 2.2);
  EXPECT_DOUBLE_EQ(mascotDotsAt(false, 0)[2].x, 56);
}

}  // namespace
}  // namespace plimo::voice_chat_views
