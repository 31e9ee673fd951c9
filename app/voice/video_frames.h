#pragma once

// VideoFrames: the decoded picture of a video player, rendered in software on request. A view asks
// for a frame only after the player said one is ready (setOnFrame, on the main context), so
// nothing is drawn while the video is paused or hidden. Main thread only.

#include <cstddef>
#include <functional>

namespace plimo::voice {

class VideoFrames {
 public:
  virtual ~VideoFrames() = default;
  // `onFrame` runs on the main context each time a new frame can be rendered; empty stops it.
  virtual void setOnFrame(std::function<void()> onFrame) = 0;
  // Renders the current frame, fitted and centred, into `pixels`: `width` × `height` pixels of 4
  // bytes in the order blue, green, red, unused (cairo's RGB24 on a little-endian machine), `stride`
  // bytes a line (a multiple of 4). Never waits for the frame's display time.
  virtual void render(unsigned char* pixels, int width, int height, size_t stride) = 0;
};

}  // namespace plimo::voice
