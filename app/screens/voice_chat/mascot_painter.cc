/*
 * Draws a mascot frame with Cairo in a 64 × 64 design square scaled to the widget. paint asks the
 * cache for a bitmap of the face; on a miss the cache calls back into paint, which fetches or
 * records the vector face through _drawFace and rasterises it. The mouth is then drawn under the
 * same body transform, and the dots outside it. The cache lists are ordered by use, with the
 * newest at the back, and touch moves a hit there. Errors caught in paint set one flag shared by
 * all painters.
 */
#include "app/screens/voice_chat/mascot_painter.h"

#include <cairo.h>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/kit/log.h"

namespace plimo::voice_chat_views {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};
constexpr Rgb rgb(unsigned hex) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}
void source(const Cairo::RefPtr<Cairo::Context>& cr, unsigned hex) {
  const Rgb c = rgb(hex);
  cr->set_source_rgb(c.r, c.g, c.b);
}

constexpr unsigned kInk = 0x0B1226;
constexpr unsigned kVioletBody = 0x8B5CF6;
constexpr unsigned kCheek = 0xF9A8D4;
constexpr unsigned kGradientLight[3] = {0x14B8A6, 0x3B82F6, 0x7C3AED};
constexpr unsigned kGradientDark[3] = {0x2DE0C0, 0x3B9BFF, 0x8B5CF6};

// The bubble: a rounded square 48 × 38 with corners of 13 and a tail at its lower left. Cairo arcs
// join the current point with a straight line, as the outline wants.
void bodyPath(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->begin_new_path();
  cr->move_to(21, 9);
  cr->line_to(43, 9);
  cr->arc(43, 22, 13, -kPi / 2, 0);
  cr->line_to(56, 34);
  cr->arc(43, 34, 13, 0, kPi / 2);
  cr->line_to(29, 47);
  cr->line_to(14.6, 55.2);
  // The tail's tip: the quadratic curve through (12.6, 56.2) as the cubic Cairo draws.
  const double x0 = 14.6, y0 = 55.2, qx = 12.6, qy = 56.2, x1 = 13, y1 = 54;
  // A quadratic with control point q equals the cubic whose controls lie two thirds of the way
  // from each end to q. Here the first control is about (13.27, 55.87) and the second about
  // (12.73, 55.47).
  cr->curve_to(x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x1 + 2.0 / 3 * (qx - x1), y1 + 2.0 / 3 * (qy - y1),
              x1, y1);
  cr->line_to(14.5, 45.3);
  cr->arc(21, 34, 13, 2 * kPi / 3, kPi);
  cr->line_to(8, 22);
  cr->arc(21, 22, 13, kPi, 3 * kPi / 2);
  cr->close_path();
}

// Adds an ellipse to the path without painting it. The scale is undone before the caller fills or
// strokes, so it does not distort line widths. Width and height must not be 0, because Cairo
// cannot work with a scale of 0.
void ellipse(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double width, double height) {
  cr->save();
  cr->translate(cx, cy);
  cr->scale(width / 2, height / 2);
  cr->begin_new_sub_path();
  cr->arc(0, 0, 1, 0, 2 * kPi);
  cr->restore();
}

// The canvas's saves, undone however the painting ends.
class Saves {
 public:
  // Call save and restore through this object only, since _depth counts just those and the
  // destructor undoes what is left.
  explicit Saves(const Cairo::RefPtr<Cairo::Context>& cr) : _cr(cr) {}
  ~Saves() {
    while (_depth-- > 0) _cr->restore();
  }
  void save() {
    _cr->save();
    ++_depth;
  }
  void restore() {
    _cr->restore();
    --_depth;
  }

 private:
  Cairo::RefPtr<Cairo::Context> _cr;
  int _depth = 0;
};

template <class List, class Key>
typename List::iterator touch(List& list, const Key& key) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == key) {
      // splice relinks the node without copying it, so references to the stored value stay valid.
      list.splice(list.end(), list, it);
      return std::prev(list.end());
    }
  }
  return list.end();
}

void throwIfDisposed(bool disposed) {
  if (disposed) throw std::logic_error("MascotPaintCache is disposed");
}

}  // namespace

MascotDots mascotDotsAt(bool small, double p) {
  MascotDots dots{};
  for (int i = 0; i < 3; ++i) {
    // Each dot starts 0.15 after the one before and rises for 0.4 of the phase. At p = 0.35 the
    // middle dot has q = 0.2 and is at its peak of 2.4, while its neighbours are both at about
    // 0.92. From p = 0.7 all three rest.
    const double q = p - 0.15 * i;
    const double lift = p >= 0.7 || q <= 0 || q >= 0.4 ? 0 : 2.4 * std::sin(kPi * q / 0.4);
    dots[static_cast<size_t>(i)] = {44.0 + 6 * i, 5 - lift, small ? 2.2 : 1.7};
  }
  return dots;
}

// ---- Cache ---------------------------------------------------------------------------------------

Cairo::RefPtr<Cairo::Surface> MascotPaintCache::face(const MascotFaceKey& key,
                                                     const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& draw) {
  throwIfDisposed(_disposed);
  if (auto hit = touch(_faces, key); hit != _faces.end()) return hit->second;
  // The null extents make the recording unbounded, and has_reference hands the only reference to
  // the RefPtr, which then frees it.
  cairo_surface_t* raw = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  auto recording = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(raw, /*has_reference=*/true));
  try {
    auto cr = Cairo::Context::create(recording);
    draw(cr);
    recording->flush();
  } catch (...) {
    recording->finish();
    throw;
  }
  if (recording->get_status() != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("the mascot's face could not be recorded");
  }
  _faces.emplace_back(key, recording);
  if (_faces.size() > kFaces) {
    // finish ends the surface even for someone who still holds it, so use a returned face at once
    // and do not keep it across later misses. The same goes for rasters.
    _faces.front().second->finish();
    _faces.pop_front();
  }
  return recording;
}

Cairo::RefPtr<Cairo::ImageSurface> MascotPaintCache::raster(
    const MascotFaceKey& key, double side, double devicePixelRatio,
    const std::function<Cairo::RefPtr<Cairo::ImageSurface>()>& make) {
  throwIfDisposed(_disposed);
  const RasterKey wanted{key, side, devicePixelRatio};
  if (auto hit = touch(_rasters, wanted); hit != _rasters.end()) return hit->second;
  // make may call face on this same cache, which touches only _faces. If it throws, nothing is
  // stored or counted.
  Cairo::RefPtr<Cairo::ImageSurface> image = make();
  ++_rasterMisses;
  _rasters.emplace_back(wanted, image);
  if (_rasters.size() > kRasters) {
    _rasters.front().second->finish();
    _rasters.pop_front();
  }
  return image;
}

// The reference points into the list and dies when its entry is evicted or the cache is disposed.
const MascotDots& MascotPaintCache::dots(bool small, double phase) {
  throwIfDisposed(_disposed);
  const std::pair<bool, double> key{small, phase};
  if (auto hit = touch(_dots, key); hit != _dots.end()) return hit->second;
  _dots.emplace_back(key, mascotDotsAt(small, phase));
  if (_dots.size() > kDots) _dots.pop_front();
  return _dots.back().second;
}

void MascotPaintCache::dispose() {
  if (_disposed) return;
  _disposed = true;
  for (auto& [key, face] : _faces) face->finish();
  for (auto& [key, image] : _rasters) image->finish();
  _faces.clear();
  _rasters.clear();
  _dots.clear();
}

// ---- Painter -------------------------------------------------------------------------------------

async::ObservableValue<bool>& MascotPainter::mascotFailed() {
  static async::ObservableValue<bool> failed{false};
  return failed;
}

bool MascotPainter::shouldRepaint(const MascotPainter& old) const {
  return _style != old._style || _light != old._light || !(_frame == old._frame) || _ratio != old._ratio ||
         _cache != old._cache;
}

void MascotPainter::_drawFace(const Cairo::RefPtr<Cairo::Context>& cr, bool small) const {
  const MascotFrame& f = _frame;
  // The body.
  bodyPath(cr);
  if (_style == MascotStyle::b) {
    auto gradient = Cairo::LinearGradient::create(10, 9, 52, 52);
    const unsigned* stops = _light ? kGradientLight : kGradientDark;
    const double at[3] = {0.0, 0.48, 1.0};
    for (int i = 0; i < 3; ++i) {
      const Rgb c = rgb(stops[i]);
      gradient->add_color_stop_rgb(at[i], c.r, c.g, c.b);
    }
    gradient->set_extend(Cairo::EXTEND_PAD);
    cr->set_source(gradient);
    cr->fill();
  } else {
    source(cr, kVioletBody);
    // The path is kept for the outline stroke.
    cr->fill_preserve();
    source(cr, _light ? 0x5B21B6 : 0xC4B5FD);
    cr->set_line_width(small ? 2.0 : 1.4);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->stroke();
  }

  // The eyes; the lid comes down from above as an eye closes.
  const double a = f.eyeScale, g = 5.2 * a, e = 6.4 * a;
  const double o = f.eyeOpen * (f.mood == MascotMood::sorry ? 0.55 : 1);
  for (const double x : {23.5, 40.5}) {
    if (f.mood == MascotMood::happy) {
      cr->begin_new_path();
      // Angles from 1.1 to 1.9 pi trace the top of the circle, as y grows downwards, so a happy
      // eye is an arch that ignores eyeOpen and the look.
      cr->arc(x, 27.5, 0.75 * g, 1.1 * kPi, 1.9 * kPi);
      cr->set_source_rgb(1, 1, 1);
      cr->set_line_width(small ? 3.4 : 2.6);
      cr->set_line_cap(Cairo::LINE_CAP_ROUND);
      cr->stroke();
      continue;
    }
    const double cx = x + 1.6 * f.lookX, cy = 25 + 1.6 * f.lookY;
    cr->save();
    // At e = 6.4 and o = 0.5 the centre drops by 1.6 and the half height becomes 3.2, so the top
    // edge falls by 4.8 while the bottom rises by only 1.6. The floor of 0.6 below keeps a shut
    // eye visible as a line.
    cr->translate(cx, cy + (1 - o) * e / 2);
    if (f.mood == MascotMood::sorry) cr->rotate(x < 32 ? -0.32 : 0.32);
    cr->begin_new_path();
    ellipse(cr, 0, 0, 1.44 * g, 2 * std::max(e * o, 0.6));
    source(cr, kInk);
    cr->fill();
    cr->restore();
    if (o > 0.4 && !small) {
      cr->begin_new_path();
      cr->arc(cx - 0.25 * g, cy - 0.35 * e, 0.26 * g, 0, 2 * kPi);
      cr->set_source_rgb(1, 1, 1);
      cr->fill();
    }
  }

  // The cheeks, over the eyes.
  if (_style == MascotStyle::c) {
    cr->begin_new_path();
    ellipse(cr, 17.5, 33.5, 7.2, 4.4);
    ellipse(cr, 46.5, 33.5, 7.2, 4.4);
    source(cr, kCheek);
    cr->fill();
  }
}

void MascotPainter::paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const {
  Saves saves(cr);
  try {
    const double s = std::min(width, height);
    const bool small = s <= kSmallSide;
    const MascotFrame& f = _frame;
    saves.save();
    cr->scale(s / 64, s / 64);
    saves.save();
    // The last call applies to points first, so tilt and stretch pivot on (32, 50) near the
    // bubble's bottom edge, and dy then shifts the result.
    cr->translate(32, 50 + f.dy);
    cr->rotate(f.tilt);
    cr->scale(f.scaleX, f.scaleY);
    cr->translate(-32, -50);

    // Whatever _drawFace comes to depend on must join this key, or a stale face is shown. Motion
    // stays out so that a hop reuses the bitmap.
    const MascotFaceKey key{_style, _light, small, f.eyeScale, f.eyeOpen, f.lookX, f.lookY, f.mood};
    auto image = _cache->raster(key, s, _ratio, [&] {
      auto face = _cache->face(key, [&](const Cairo::RefPtr<Cairo::Context>& into) { _drawFace(into, small); });
      const double side = s * _ratio * 2;
      // Pixels are rounded up but the scale uses the exact side: 45 at a ratio of 1.25 gives a
      // side of 112.5 and 113 pixels. k below inverts the exact side, so the face keeps its size.
      const int pixels = static_cast<int>(std::ceil(side));
      auto bitmap = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pixels, pixels);
      auto into = Cairo::Context::create(bitmap);
      into->scale(side / 64, side / 64);
      into->set_source(face, 0, 0);
      into->paint();
      bitmap->flush();
      if (bitmap->get_status() != CAIRO_STATUS_SUCCESS) throw std::runtime_error("the mascot's face did not rasterise");
      return bitmap;
    });
    // The image holds the design square at twice the display's resolution.
    saves.save();
    const double k = 64 / (s * _ratio * 2);
    cr->scale(k, k);
    cr->set_source(image, 0, 0);
    auto pattern = cr->get_source();
    cairo_pattern_set_filter(pattern->cobj(), CAIRO_FILTER_BILINEAR);
    cr->paint();
    saves.restore();

    // The mouth.
    cr->begin_new_path();
    const double m = f.mouthOpen;
    // An open mouth narrows as it grows taller, from 6.8 wide towards 5.6 × 7.6 at m = 1.
    if (m > 0.05) {
      ellipse(cr, 32, 35.5, 6.8 - 1.2 * m, 1.6 + 6 * m);
      source(cr, kInk);
      cr->fill();
    } else {
      if (f.mood == MascotMood::sorry) {
        cr->arc(32, 38.5, 3.0, 1.2 * kPi, 1.8 * kPi);
      } else {
        cr->arc(32, 33.7, 3.2, 0.2 * kPi, 0.8 * kPi);
      }
      source(cr, kInk);
      cr->set_line_width(small ? 2.6 : 1.9);
      cr->set_line_cap(Cairo::LINE_CAP_ROUND);
      cr->stroke();
    }
    saves.restore();

    // The dots do not follow the body.
    if (f.dots) {
      cr->begin_new_path();
      for (const MascotDot& dot : _cache->dots(small, *f.dots)) {
        cr->begin_new_sub_path();
        cr->arc(dot.x, dot.y, dot.radius, 0, 2 * kPi);
      }
      source(cr, _light ? 0x5D636C : 0x93A0C4);
      cr->fill();
    }
  } catch (const std::exception& e) {
    // Reported once: every mascot shows its fallback from now on.
    if (!mascotFailed().value()) logLine("voice-chat", std::string("mascot painting failed: ") + e.what());
    mascotFailed().set(true);
  }
}

}  // namespace plimo::voice_chat_views
