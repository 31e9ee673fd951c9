/*
 * Paints a player's frames letterboxed on black, keeping the last rendered frame in a surface. The
 * ready callback only marks that surface stale and asks for a redraw. The draw fits the frame into
 * the box, picks a capped pixel size, renders if the surface is stale or of another size, and
 * scales it into place. Other redraws reuse the surface without asking the player.
 */
#include "app/controls/video_picture.h"

#include <algorithm>
#include <cmath>

namespace plimo {

VideoPicture::VideoPicture() { set_has_window(false); }

// The callback given to the frames captures `this`, so it is taken back here. The frames must
// still be alive at this point, or have been replaced by null before.
VideoPicture::~VideoPicture() { setFrames(nullptr); }

void VideoPicture::setFrames(voice::VideoFrames* frames) {
  if (_frames == frames) return;
  if (_frames) _frames->setOnFrame(nullptr);
  _frames = frames;
  // Makes the next draw render from the new source instead of showing the previous one's last
  // picture.
  _stale = frames != nullptr;
  if (_frames) _frames->setOnFrame([this] { _frameReady(); });
  queue_draw();
}

void VideoPicture::setFrameSize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == _width && height == _height) return;
  _width = width;
  _height = height;
  _surface.clear();
  _stale = true;
  queue_draw();
}

void VideoPicture::_frameReady() {
  _stale = true;
  // Hidden or off screen: the next frame after it shows again is rendered then.
  if (get_mapped()) queue_draw();
}

Gdk::Rectangle VideoPicture::fitted(int frameWidth, int frameHeight, int boxWidth, int boxHeight) {
  if (frameWidth <= 0 || frameHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return {0, 0, 0, 0};
  // The smaller ratio lets both sides fit: 1920 × 1080 in 800 × 800 gives 0.417, so 800 × 450
  // placed at (0, 175).
  const double scale = std::min(static_cast<double>(boxWidth) / frameWidth, static_cast<double>(boxHeight) / frameHeight);
  const int w = std::max(1, static_cast<int>(std::lround(frameWidth * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(frameHeight * scale)));
  return {(boxWidth - w) / 2, (boxHeight - h) / 2, w, h};
}

Gdk::Rectangle VideoPicture::renderSizeFor(int fitWidth, int fitHeight) {
  if (fitWidth <= 0 || fitHeight <= 0) return {0, 0, 0, 0};
  const double pixels = static_cast<double>(fitWidth) * fitHeight;
  if (pixels <= static_cast<double>(kMostRenderPixels)) return {0, 0, fitWidth, fitHeight};
  // The square root, because the scale applies to both sides: 7680 × 4320 has four times the
  // allowed pixels, so it is halved to 3840 × 2160.
  const double scale = std::sqrt(static_cast<double>(kMostRenderPixels) / pixels);
  int w = std::max(1, static_cast<int>(std::lround(fitWidth * scale)));
  int h = std::max(1, static_cast<int>(std::lround(fitHeight * scale)));
  while (static_cast<int64_t>(w) * h > kMostRenderPixels) {  // rounding went over by a line
    (w >= h ? w : h) -= 1;
  }
  return {0, 0, w, h};
}

bool VideoPicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int boxWidth = get_allocated_width();
  const int boxHeight = get_allocated_height();
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  if (_frames == nullptr || _width == 0 || _height == 0) return true;
  const Gdk::Rectangle place = fitted(_width, _height, boxWidth, boxHeight);
  if (place.get_width() <= 0) return true;
  const int scale = std::max(1, get_scale_factor());
  const Gdk::Rectangle size = renderSizeFor(place.get_width() * scale, place.get_height() * scale);
  if (!_surface || _surface->get_width() != size.get_width() || _surface->get_height() != size.get_height()) {
    _surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, size.get_width(), size.get_height());
    _stale = true;
  }
  const int w = _surface->get_width();
  const int h = _surface->get_height();
  if (_stale) {
    // Cairo needs the flush before its pixels are written directly and mark_dirty after, or it may
    // paint old contents.
    _surface->flush();
    _frames->render(_surface->get_data(), w, h, static_cast<size_t>(_surface->get_stride()));
    _surface->mark_dirty();
    _stale = false;
  }
  cr->save();
  cr->translate(place.get_x(), place.get_y());
  // Brings surface pixels back to widget units: at a scale factor of 2, 1600 pixels cover a width
  // of 800.
  cr->scale(static_cast<double>(place.get_width()) / w, static_cast<double>(place.get_height()) / h);
  auto pattern = Cairo::SurfacePattern::create(_surface);
  pattern->set_filter(Cairo::FILTER_FAST);
  cr->set_source(pattern);
  cr->rectangle(0, 0, w, h);
  cr->fill();
  cr->restore();
  return true;
}

}  // namespace plimo
