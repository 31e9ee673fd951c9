#pragma once

// The avatar cropper's picture work, apart from its page: opening the picked bytes (sizes checked
// from the header before anything is decoded; only PNG, JPEG and WebP are decoded, at most 3072
// pixels a side), the frame geometry (zoom 1..6, pan in frame diameters, the frame kept on the
// picture), and rendering the square under the frame as a PNG of 64 to 1024 pixels.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/async/gobject_ptr.h"

namespace plimo {

struct CropPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CropPoint&, const CropPoint&) = default;
};

struct CropRect {
  double left = 0;
  double top = 0;
  double side = 0;
};

// A picture opened for cropping: the decoded frame, or why there is none.
struct OpenedPicture {
  async::GObjectPtr<GdkPixbuf> image;
  std::optional<int> tooBig;  // the limit in megapixels (120 for JPEG, 36 otherwise)
  bool failed = false;
};

inline constexpr int kCropMaxDecodeSide = 3072;

// Decodes the picture for the cropper; blocking, run it off the loop. A picture whose header cannot
// be read, or of a format other than PNG, JPEG and WebP, fails without being decoded; so does a PNG
// with a damaged header chunk and a JPEG whose missing rows the decoder painted grey.
OpenedPicture openForCrop(std::string_view bytes);
// True when the decoded JPEG looks cut short: its outer lines are grey fill and the scan follower
// agrees (or, when it cannot tell, the grey runs 16 to 63 lines deep).
bool rowsMissing(GdkPixbuf* image, std::string_view bytes);

// The frame over a picture of `width` by `height` pixels.
class CropGeometry {
 public:
  static constexpr double kMinZoom = 1;
  static constexpr double kMaxZoom = 6;

  CropGeometry(int width, int height) : _width(width), _height(height) {}

  double zoom() const { return _zoom; }
  CropPoint pan() const { return _pan; }
  // Frame diameters per image pixel at `zoom`.
  double scaleAt(double zoom) const;
  CropPoint clamp(CropPoint pan, double zoom) const;

  // `around` is in frame diameters from the frame's centre; that point of the picture stays put
  // unless the clamp moves it.
  void setZoom(double zoom, CropPoint around = {});
  void moveBy(CropPoint delta);
  // Double tap: back to 1 when zoomed past 1.5, else to 2.
  void toggleZoom();
  // A scale gesture: `start` holds the values when it began; focal points in frame diameters.
  void scaleGesture(double startZoom, CropPoint startPan, CropPoint startFocal, CropPoint focal, double scale);
  // The square under the frame, in image pixels.
  CropRect cropRect() const;
  // The output side: the crop's side rounded, clamped to 64..1024.
  int outputSide() const;

 private:
  int _width;
  int _height;
  double _zoom = 1;
  CropPoint _pan;
};

// `rect` of `image` drawn into a `side` by `side` square with high filter quality, as PNG bytes;
// none when encoding fails.
std::optional<std::string> renderSquare(GdkPixbuf* image, CropRect rect, int side);

}  // namespace plimo
