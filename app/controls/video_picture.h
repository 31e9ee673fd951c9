#pragma once

// VideoPicture: paints a video player's picture, scaled to fit entirely inside its box and
// centred on black (letterboxed). The player's frames are rendered in software into a cairo RGB24
// surface of the size the picture takes on screen, in device pixels and never more than
// kMostRenderPixels: the video's own size (which a file may claim at tens of thousands of pixels a
// side) only gives the shape. A frame is rendered only when the player says a new one is ready and
// the picture is on screen: nothing is rendered while the video is paused or hidden.

#include <gtkmm/drawingarea.h>

#include <cstdint>

#include "app/voice/video_frames.h"

namespace plimo {

class VideoPicture : public Gtk::DrawingArea {
 public:
  VideoPicture();
  ~VideoPicture() override;

  // The frames to paint, or null to paint black (before the player is released).
  void setFrames(voice::VideoFrames* frames);
  // The size of the video's frames; 0 while unknown (black).
  void setFrameSize(int width, int height);

  // Where a frame of `frame` size lies inside `box`, fitted and centred.
  static Gdk::Rectangle fitted(int frameWidth, int frameHeight, int boxWidth, int boxHeight);
  // The size frames are rendered at for a picture `fit` device pixels large: that size, scaled down
  // with its shape kept when it is over kMostRenderPixels.
  static Gdk::Rectangle renderSizeFor(int fitWidth, int fitHeight);
  // The size of the last rendered frame (0 × 0 before the first).
  int renderWidth() const { return _surface ? _surface->get_width() : 0; }
  int renderHeight() const { return _surface ? _surface->get_height() : 0; }

  // A 4K screen's worth: 33 MB of pixels at most, whatever the window.
  static constexpr int64_t kMostRenderPixels = 3840 * 2160;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void _frameReady();

  voice::VideoFrames* _frames = nullptr;
  int _width = 0;
  int _height = 0;
  bool _stale = false;  // a new frame waits to be rendered
  Cairo::RefPtr<Cairo::ImageSurface> _surface;
};

}  // namespace plimo
