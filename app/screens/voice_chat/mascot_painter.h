#pragma once

// MascotPainter draws one frame of the voice chat mascot (a chat bubble with eyes, a mouth and, while
// thinking, three dots) into a square. The costly part, the face (body, outline, eyes, highlights,
// cheeks), is recorded once per face and rasterised at twice the display's resolution into the
// view's MascotPaintCache, so that each beat only draws one image, the mouth and the dots. A failure
// while painting raises mascotFailed for the rest of the run (every mascot then shows its fallback)
// and is logged once. Main thread only.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <tuple>
#include <utility>

#include "app/async/observable_value.h"
#include "app/screens/voice_chat/mascot_model.h"

namespace plimo::voice_chat_views {

// The face is drawn from these alone: the body's motion, the mouth and the dots are not in it.
struct MascotFaceKey {
  MascotStyle style = MascotStyle::c;
  bool light = false;
  bool small = false;
  double eyeScale = 1, eyeOpen = 1, lookX = 0, lookY = 0;
  MascotMood mood = MascotMood::neutral;
  friend bool operator==(const MascotFaceKey&, const MascotFaceKey&) = default;
};

struct MascotDot {
  double x, y, radius;
};
using MascotDots = std::array<MascotDot, 3>;

class MascotPaintCache {
 public:
  static constexpr size_t kFaces = 24, kRasters = 8, kDots = 24;

  MascotPaintCache() = default;
  ~MascotPaintCache() { dispose(); }
  MascotPaintCache(const MascotPaintCache&) = delete;
  MascotPaintCache& operator=(const MascotPaintCache&) = delete;

  // Each throws std::logic_error once the cache is disposed; a miss builds and keeps the value, and
  // drops the least recently used one past the limit.
  Cairo::RefPtr<Cairo::Surface> face(const MascotFaceKey& key, const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& draw);
  Cairo::RefPtr<Cairo::ImageSurface> raster(const MascotFaceKey& key, double side, double devicePixelRatio,
                                            const std::function<Cairo::RefPtr<Cairo::ImageSurface>()>& make);
  const MascotDots& dots(bool small, double phase);

  void dispose();
  bool disposed() const { return _disposed; }
  size_t faces() const { return _faces.size(); }
  size_t rasters() const { return _rasters.size(); }
  // How many rasters were made (for the bench and the tests).
  int rasterMisses() const { return _rasterMisses; }

 private:
  using RasterKey = std::tuple<MascotFaceKey, double, double>;
  std::list<std::pair<MascotFaceKey, Cairo::RefPtr<Cairo::Surface>>> _faces;
  std::list<std::pair<RasterKey, Cairo::RefPtr<Cairo::ImageSurface>>> _rasters;
  std::list<std::pair<std::pair<bool, double>, MascotDots>> _dots;
  int _rasterMisses = 0;
  bool _disposed = false;
};

class MascotPainter {
 public:
  // At most this side (logical pixels) draws thicker strokes, larger dots and no eye highlights.
  static constexpr double kSmallSide = 56;

  MascotPainter(MascotStyle style, bool light, MascotFrame frame, MascotPaintCache& cache, double devicePixelRatio)
      : _style(style), _light(light), _frame(frame), _cache(&cache), _ratio(devicePixelRatio) {}

  // Paints into the square `width` × `height` at the context's origin; never throws, and leaves the
  // context as it found it.
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const MascotPainter& old) const;

  // True for the rest of the run once any mascot failed to paint.
  static async::ObservableValue<bool>& mascotFailed();

 private:
  void _drawFace(const Cairo::RefPtr<Cairo::Context>& cr, bool small) const;

  MascotStyle _style;
  bool _light;
  MascotFrame _frame;
  MascotPaintCache* _cache;
  double _ratio;
};

// The three thinking dots at a phase, in design units.
MascotDots mascotDotsAt(bool small, double phase);

}  // namespace plimo::voice_chat_views
