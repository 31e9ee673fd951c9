#include "app/controls/video_picture.h"

#include <algorithm>
#include <cmath>

namespace plimo {

VideoPicture::VideoPicture() { set_has_window(false); }

VideoPicture::~VideoPicture() { setFrames(nullptr); }

void VideoPicture::setFrames(voice::VideoFrames* frames) {
  if (_frames == frames) return;
  if (_frames) _frames->setOnFrame(nullptr);
  _frames = frames;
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
  const double scale = std::min(static_cast<double>(boxWidth) / frameWidth, static_cast<double>(boxHeight) / frameHeight);
  const int w = std::max(1, static_cast<int>(std::lround(frameWidth * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(frameHeight * scale)));
  return {(boxWidth - w) / 2, (boxHeight - h) / 2, w, h};
}

bool VideoPicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int boxWidth = get_allocated_width();
  const int boxHeight = get_allocated_height();
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  if (_frames == nullptr || _width == 0 || _height == 0) return true;
  if (!_surface) {
    _surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, _width, _height);
    _stale = true;
  }
  if (_stale) {
    _surface->flush();
    _frames->render(_surface->get_data(), _width, _height, static_cast<size_t>(_surface->get_stride()));
    _surface->mark_dirty();
    _stale = false;
  }
  const Gdk::Rectangle place = fitted(_width, _height, boxWidth, boxHeight);
  cr->save();
  cr->translate(place.get_x(), place.get_y());
  cr->scale(static_cast<double>(place.get_width()) / _width, static_cast<double>(place.get_height()) / _height);
  auto pattern = Cairo::SurfacePattern::create(_surface);
  pattern->set_filter(Cairo::FILTER_FAST);
  cr->set_source(pattern);
  cr->rectangle(0, 0, _width, _height);
  cr->fill();
  cr->restore();
  return true;
}

}  // namespace plimo
