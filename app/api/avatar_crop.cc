/*
 * Takes picked bytes to a cropped PNG in three stages. openForCrop measures the picture from its
 * header, refuses what is too large or damaged, and only then decodes it, scaled down if need be.
 * CropGeometry tracks zoom and pan over the decoded frame in units of the frame's diameter, and
 * turns them into a square in image pixels. renderSquare draws that square at the requested side
 * and encodes it.
 */
#include "app/api/avatar_crop.h"

#include <algorithm>
#include <cmath>

#include "app/api/picture_checks.h"
#include "app/kit/log.h"

namespace plimo {
namespace {

// Whole millions, because openForCrop reports the limit in megapixels by dividing by 1'000'000.
constexpr int64_t kJpegPixelLimit = 120'000'000;
constexpr int64_t kOtherPixelLimit = 36'000'000;
constexpr int kSample = 64;

// The gdk-pixbuf loader of each format the cropper decodes.
const char* loaderFor(std::string_view format) {
  if (format == "png") return "png";
  if (format == "jpeg") return "jpeg";
  if (format == "webp") return "webp";
  return nullptr;
}

struct TargetSize {
  int width;
  int height;
};

// The loader emits this once it knows the picture's size and before it allocates the frame, so a
// large picture is never held at full size. `data` points at decode's own parameter, which
// outlives the signal because the loader runs only inside decode.
void onSizePrepared(GdkPixbufLoader* loader, int, int, gpointer data) {
  const auto* target = static_cast<const TargetSize*>(data);
  gdk_pixbuf_loader_set_size(loader, target->width, target->height);
}

async::GObjectPtr<GdkPixbuf> decode(const char* type, std::string_view bytes, TargetSize target) {
  GError* error = nullptr;
  async::GObjectPtr<GdkPixbufLoader> loader = async::adoptGObject(gdk_pixbuf_loader_new_with_type(type, &error));
  if (!loader) {
    logLine("avatars", std::string("no decoder for ") + type + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    return {};
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &target);
  // A failed write has already filled `error`, and a GError must not be set twice, so the close
  // below then gets no place to report.
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closing is due even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (!written || !closed) {
    logLine("avatars", std::string("a picture did not decode: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return {};
  }
  GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!frame) return {};
  // The loader owns the frame it returns, so a reference of our own keeps it alive once the loader
  // is released.
  return async::GObjectPtr<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(frame)));
}

int roundHalfAway(double value) { return int(std::round(value)); }

}  // namespace

// Works on a 64 by 64 reduction, so its thresholds count sampled lines rather than image rows.
// Nearest-neighbour sampling copies pixels without blending, which lets the test look for exactly
// 128 in each colour channel.
bool rowsMissing(GdkPixbuf* image, std::string_view bytes) {
  async::GObjectPtr<GdkPixbuf> small =
      async::adoptGObject(gdk_pixbuf_scale_simple(image, kSample, kSample, GDK_INTERP_NEAREST));
  if (!small) return false;
  const int stride = gdk_pixbuf_get_rowstride(small.get());
  const int channels = gdk_pixbuf_get_n_channels(small.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(small.get());
  auto grey = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return p[0] == 128 && p[1] == 128 && p[2] == 128 && (channels < 4 || p[3] == 255);
  };
  // Lines from each side inwards: bottom rows, top rows, right columns, left columns.
  auto sample = [&](int side, int line, int i) {
    switch (side) {
      case 0: return grey(i, kSample - 1 - line);
      case 1: return grey(i, line);
      case 2: return grey(kSample - 1 - line, i);
      default: return grey(line, i);
    }
  };
  int outer = 0, depth = 0;
  for (int side = 0; side < 4; ++side) {
    int count = 0;
    for (int i = 0; i < kSample; ++i) count += sample(side, 0, i) ? 1 : 0;
    outer = std::max(outer, count);
    int run = 0;
    // Counts the unbroken grey lines from this side inwards: if the bottom quarter of the picture
    // is fill, the run from the bottom is 16.
    while (run < kSample) {
      bool all = true;
      for (int i = 0; i < kSample && all; ++i) all = sample(side, run, i);
      if (!all) break;
      ++run;
    }
    depth = std::max(depth, run);
  }
  // Half of an outermost line, 32 of 64 samples, must be grey on at least one side before the scan
  // is followed at all.
  if (outer < kSample / 2) return false;
  // The condition tests whether there is an answer, not what it is; an answer of false also
  // returns here.
  if (std::optional<bool> shortScan = jpegScanShort(bytes)) return *shortScan;
  // A picture grey all over is taken as intact.
  return depth >= 16 && depth < kSample;
}

OpenedPicture openForCrop(std::string_view bytes) {
  OpenedPicture opened;
  const std::optional<PictureHeader> header = pictureHeader(bytes);
  if (header) {
    const int64_t limit = header->format == "jpeg" ? kJpegPixelLimit : kOtherPixelLimit;
    // Compared by division so that no product can overflow.
    if (header->width > 0 && header->height > limit / header->width) {
      opened.tooBig = int(limit / 1'000'000);
      return opened;
    }
    if (header->width > 0 && header->height > 0 && header->width * header->height > limit) {
      opened.tooBig = int(limit / 1'000'000);
      return opened;
    }
  }
  if (!pictureIntact(bytes)) {
    opened.failed = true;
    return opened;
  }
  // What cannot be measured, or is of another format, is never handed to a decoder blind.
  const char* type = header ? loaderFor(header->format) : nullptr;
  // Without a header `type` is null, so the test stops before the header is read.
  if (!type || header->width <= 0 || header->height <= 0) {
    opened.failed = true;
    return opened;
  }
  TargetSize target{int(header->width), int(header->height)};
  const int64_t larger = std::max(header->width, header->height);
  if (larger > kCropMaxDecodeSide) {
    const double factor = double(kCropMaxDecodeSide) / double(larger);
    // A 4000 by 3000 picture gets the factor 0.768 and becomes 3072 by 2304. The floor of 1
    // matters for thin pictures: 10000 by 1 would otherwise round to a height of 0.
    target = {std::max(1, roundHalfAway(double(header->width) * factor)),
              std::max(1, roundHalfAway(double(header->height) * factor))};
  }
  async::GObjectPtr<GdkPixbuf> image = decode(type, bytes, target);
  if (!image || (header->format == "jpeg" && rowsMissing(image.get(), bytes))) {
    if (image) logLine("avatars", "the header claims more than the data holds");
    opened.failed = true;
    return opened;
  }
  opened.image = std::move(image);
  return opened;
}

// ---- Geometry -------------------------------------------------------------------------------------------

double CropGeometry::scaleAt(double zoom) const { return zoom / double(std::min(_width, _height)); }

// The picture may move by half of what it exceeds the frame. At zoom 1 a 200 by 100 picture spans
// 2 by 1 diameters, so x may reach 0.5 either way and y stays 0. The lower bound of 0 absorbs
// rounding, since std::clamp needs its limits in order.
CropPoint CropGeometry::clamp(CropPoint pan, double zoom) const {
  const double s = scaleAt(zoom);
  const double maxX = std::max(0.0, (double(_width) * s - 1) / 2);
  const double maxY = std::max(0.0, (double(_height) * s - 1) / 2);
  return {std::clamp(pan.x, -maxX, maxX), std::clamp(pan.y, -maxY, maxY)};
}

void CropGeometry::setZoom(double zoom, CropPoint around) {
  const double z = std::clamp(zoom, kMinZoom, kMaxZoom);
  // Scales the distance from `around` by new zoom over old, so _zoom must still hold the old value
  // here. From pan 0 and zoom 1, zooming to 2 around x = 0.5 gives a pan of -0.5.
  const CropPoint pan{around.x + (_pan.x - around.x) * z / _zoom, around.y + (_pan.y - around.y) * z / _zoom};
  _zoom = z;
  _pan = clamp(pan, z);
}

void CropGeometry::moveBy(CropPoint delta) { _pan = clamp({_pan.x + delta.x, _pan.y + delta.y}, _zoom); }

void CropGeometry::toggleZoom() { setZoom(_zoom > 1.5 ? 1 : 2); }

// Works from the values at the gesture's start, not the current ones, so repeated updates do not
// pile up rounding or clamping. The focal point's own movement is added on top, which lets two
// fingers pan while they zoom.
void CropGeometry::scaleGesture(double startZoom, CropPoint startPan, CropPoint startFocal, CropPoint focal,
                                double scale) {
  const double z = std::clamp(startZoom * scale, kMinZoom, kMaxZoom);
  const CropPoint q = startFocal;
  const CropPoint pan{q.x + (startPan.x - q.x) * z / startZoom + (focal.x - startFocal.x),
                      q.y + (startPan.y - q.y) * z / startZoom + (focal.y - startFocal.y)};
  _zoom = z;
  _pan = clamp(pan, z);
}

// Panning the picture right moves the square left, hence the subtraction. For 200 by 100 at zoom 2
// with pan (0.5, 0), the scale is 0.02, the side 50 and the centre (75, 50), giving left 50 and
// top 25.
CropRect CropGeometry::cropRect() const {
  const double s = scaleAt(_zoom);
  const double side = 1 / s;
  const double cx = double(_width) / 2 - _pan.x / s;
  const double cy = double(_height) / 2 - _pan.y / s;
  return {cx - side / 2, cy - side / 2, side};
}

int CropGeometry::outputSide() const { return std::clamp(roundHalfAway(cropRect().side), 64, 1024); }

// ---- Rendering ------------------------------------------------------------------------------------------

std::optional<std::string> renderSquare(GdkPixbuf* image, CropRect rect, int side) {
  if (!image || side <= 0 || rect.side <= 0) return std::nullopt;
  async::GObjectPtr<GdkPixbuf> square =
      async::adoptGObject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side));
  if (!square) return std::nullopt;
  // A new pixbuf's pixels are uninitialised and the composite blends onto them, so they are
  // cleared to transparent first.
  gdk_pixbuf_fill(square.get(), 0);
  const double k = double(side) / rect.side;
  // Sampled from the pixels the square covers only, so the filter never bleeds in colour from
  // beyond the frame's edge.
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  // The bounds leave at least one pixel each way, even for a square outside the picture. With left
  // 50.3 and side 50, columns 50 to 100 are taken.
  const int x0 = std::clamp(int(std::floor(rect.left)), 0, width - 1);
  const int y0 = std::clamp(int(std::floor(rect.top)), 0, height - 1);
  const int x1 = std::clamp(int(std::ceil(rect.left + rect.side)), x0 + 1, width);
  const int y1 = std::clamp(int(std::ceil(rect.top + rect.side)), y0 + 1, height);
  async::GObjectPtr<GdkPixbuf> covered = async::adoptGObject(gdk_pixbuf_new_subpixbuf(image, x0, y0, x1 - x0, y1 - y0));
  // The offset restores the fraction lost by rounding down to whole pixels: left 50.3, x0 50 and k
  // 2 give -0.6. `covered` shares the image's pixels, so the image must stay alive until this is
  // done.
  gdk_pixbuf_composite(covered.get(), square.get(), 0, 0, side, side, -(rect.left - x0) * k, -(rect.top - y0) * k, k,
                       k, GDK_INTERP_HYPER, 255);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &size, "png", &error, nullptr)) {
    logLine("avatars", std::string("the crop did not encode: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace plimo
