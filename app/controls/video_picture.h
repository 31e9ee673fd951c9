#pragma once

// VideoPicture: paints a video player's picture, scaled to fit entirely inside its box and
// centred on black (letterboxed), with fast filtering. The player's frames are rendered in
// software into a cairo RGB24 surface of the frame's size, only when the player says a new frame
// is ready and the picture is on screen: nothing is rendered while the video is paused or hidden.

#include <gtkmm/drawingarea.h>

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
