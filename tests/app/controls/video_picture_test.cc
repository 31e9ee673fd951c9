// The video picture in a real window: a frame is fitted and centred on black, a new frame is
// rendered only when the player says one is ready, and a hidden picture renders nothing.
#include "app/controls/video_picture.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/app/controls/controls_gtk.h"

namespace plimo {
namespace {

using testing::settle;

// Frames of one colour (0xRRGGBB), counting renders.
class FlatFrames : public voice::VideoFrames {
 public:
  // Keeps the picture's callback so that a test can play the player and announce a frame by
  // calling `ready()`. It is empty until a picture takes these frames, and again after
  // `setFrames(nullptr)`.
  void setOnFrame(std::function<void()> onFrame) override { ready = std::move(onFrame); }
  void render(unsigned char* pixels, int width, int height, size_t stride) override {
    ++renders;
    for (int y = 0; y < height; ++y) {
      // `stride` counts bytes and may be larger than four per pixel, so each row is found from it
      // and not from `width`.
      auto* line = reinterpret_cast<uint32_t*>(pixels + stride * static_cast<size_t>(y));
      for (int x = 0; x < width; ++x) line[x] = colour;
    }
  }
  std::function<void()> ready;
  uint32_t colour = 0x3366cc;
  int renders = 0;
};

// Frames that remember the size they were last rendered at.
class SizedFrames : public FlatFrames {
 public:
  // Notes the size, then lets the base fill the pixels, so `renders` keeps counting here too.
  void render(unsigned char* pixels, int width, int height, size_t stride) override {
    lastWidth = width;
    lastHeight = height;
    FlatFrames::render(pixels, width, height, stride);
  }
  int lastWidth = 0;
  int lastHeight = 0;
};

// The smaller scale wins: 320 × 180 in 400 × 400 gives min(1.25, 2.22) = 1.25, so 400 × 225, and
// the spare 175 px leave 87.5 above, cut to 87. A frame with an empty side gives an empty
// rectangle.
TEST(VideoPictureTest, FitsCentredInsideItsBox) {
  struct Case {
    int fw, fh, bw, bh;
    Gdk::Rectangle want;
  } cases[] = {
      {320, 180, 400, 400, {0, 87, 400, 225}},
      {180, 320, 400, 400, {87, 0, 225, 400}},
      {320, 180, 320, 180, {0, 0, 320, 180}},
      {0, 180, 400, 400, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Gdk::Rectangle got = VideoPicture::fitted(c.fw, c.fh, c.bw, c.bh);
    EXPECT_EQ(got.get_x(), c.want.get_x());
    EXPECT_EQ(got.get_y(), c.want.get_y());
    EXPECT_EQ(got.get_width(), c.want.get_width());
    EXPECT_EQ(got.get_height(), c.want.get_height());
  }
}

// The limit is on the pixel count, not on either side. 16000 × 16000 comes down to 2880 × 2880,
// which is 8,294,400 pixels, as many as 3840 × 2160; 32767 × 100 is only 3,276,700 and stays
// whole.
TEST(VideoPictureTest, TheRenderSizeIsCappedWithItsShapeKept) {
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {
      {400, 225, 400, 225},
      {3840, 2160, 3840, 2160},
      {16000, 16000, 2880, 2880},
      {32767, 100, 32767, 100},
      {32767, 32767, 2880, 2880},
      {0, 10, 0, 0},
  };
  for (const auto& c : cases) {
    const Gdk::Rectangle got = VideoPicture::renderSizeFor(c.w, c.h);
    EXPECT_EQ(got.get_width(), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(got.get_height(), c.wantH) << c.w << "x" << c.h;
    // Multiplied in 64 bits, so an oversized result fails the check instead of overflowing `int`.
    EXPECT_LE(static_cast<int64_t>(got.get_width()) * got.get_height(), VideoPicture::kMostRenderPixels);
  }
}

// Shows `picture` alone in `window`, `width` × `height` large.
void showAlone(Gtk::Window& window, VideoPicture& picture, int width, int height) {
  // Set before the window is shown, so the first layout already has the wanted size.
  picture.set_size_request(width, height);
  window.add(picture);
  window.show_all();
  settle();
}

TEST(VideoPictureTest, AHugeClaimedFrameIsRenderedAtThePicturesOwnSize) {
  Gtk::Window window;
  VideoPicture picture;
  showAlone(window, picture, 320, 180);
  SizedFrames frames;
  picture.setFrames(&frames);
  picture.setFrameSize(32767, 32767);
  settle();
  // Rendering is in device pixels while the layout is in logical ones, so expected sizes are
  // multiplied by the scale factor.
  const int scale = picture.get_scale_factor();
  // A square frame in a 320 × 180 box is held by the height: 180 × 180, from x = 70 to 250. So x =
  // 160 samples the frame and x = 20 the band beside it.
  EXPECT_EQ(frames.lastWidth, 180 * scale);
  EXPECT_EQ(frames.lastHeight, 180 * scale);
  EXPECT_EQ(picture.renderWidth(), 180 * scale);
  auto shot = testing::snapshot(window);
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 160, 90) & 0xFFFFFF, 0x3366cc, 8));
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 20, 90) & 0xFFFFFF, 0x000000, 2)) << "black band left";

  // A larger window renders larger, still at the picture's size.
  window.resize(640, 360);
  picture.set_size_request(640, 360);
  settle();
  // Announces a frame, so that `lastHeight` comes from a render made after the resize.
  frames.ready();
  settle();
  EXPECT_EQ(frames.lastHeight, picture.get_allocated_height() * scale);
  // `frames` is declared after `picture` and so is destroyed first; the picture has to let go of
  // it before that.
  picture.setFrames(nullptr);
}

TEST(VideoPictureTest, AFrameIsLetterboxedOnBlackAndRenderedOnlyWhenReady) {
  Gtk::Window window;
  VideoPicture picture;
  showAlone(window, picture, 400, 400);
  FlatFrames frames;
  picture.setFrames(&frames);
  picture.setFrameSize(320, 180);
  settle();
  // The fitted frame covers rows 87 to 311 of 400, so y = 20 and y = 380 fall in the bands and y =
  // 200 in the frame.
  auto shot = testing::snapshot(window);
  testing::savePicture(shot, "video-picture-letterbox");
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 200) & 0xFFFFFF, 0x3366cc, 8));
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 20) & 0xFFFFFF, 0x000000, 2)) << "black band above";
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 380) & 0xFFFFFF, 0x000000, 2)) << "black band below";

  // Counts from here, because showing the window may already have rendered more than once.
  const int before = frames.renders;
  picture.queue_draw();
  settle();
  EXPECT_EQ(frames.renders, before) << "a redraw without a new frame renders nothing";
  frames.colour = 0xcc3333;
  frames.ready();
  settle();
  EXPECT_EQ(frames.renders, before + 1);
  EXPECT_TRUE(testing::near(testing::pixelAt(testing::snapshot(window), 200, 200) & 0xFFFFFF, 0xcc3333, 8));

  picture.hide();
  settle();
  frames.ready();
  settle();
  EXPECT_EQ(frames.renders, before + 1) << "a hidden picture renders nothing";
  picture.setFrames(nullptr);
  // Dropping the frames must also clear the callback, or the player could still call into a
  // picture that is gone.
  EXPECT_FALSE(frames.ready) << "the player is let go";
}

}  // namespace
}  // namespace plimo
