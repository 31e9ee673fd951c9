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
  void setOnFrame(std::function<void()> onFrame) override { ready = std::move(onFrame); }
  void render(unsigned char* pixels, int width, int height, size_t stride) override {
    ++renders;
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(pixels + stride * static_cast<size_t>(y));
      for (int x = 0; x < width; ++x) line[x] = colour;
    }
  }
  std::function<void()> ready;
  uint32_t colour = 0x3366cc;
  int renders = 0;
};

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

TEST(VideoPictureTest, AFrameIsLetterboxedOnBlackAndRenderedOnlyWhenReady) {
  Gtk::Window window;
  VideoPicture picture;
  picture.set_size_request(400, 400);
  window.add(picture);
  window.show_all();
  settle();
  FlatFrames frames;
  picture.setFrames(&frames);
  picture.setFrameSize(320, 180);
  settle();
  auto shot = testing::snapshot(window);
  testing::savePicture(shot, "video-picture-letterbox");
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 200) & 0xFFFFFF, 0x3366cc, 8));
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 20) & 0xFFFFFF, 0x000000, 2)) << "black band above";
  EXPECT_TRUE(testing::near(testing::pixelAt(shot, 200, 380) & 0xFFFFFF, 0x000000, 2)) << "black band below";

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
  EXPECT_FALSE(frames.ready) << "the player is let go";
}

}  // namespace
}  // namespace plimo
