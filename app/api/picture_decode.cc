#include "app/api/picture_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <sys/mman.h>

#include "app/api/picture_checks.h"
#include "app/api/picture_decode_png.h"
#include "app/async/off_loop.h"
#include "app/kit/log.h"

namespace plimo {
namespace {

constexpr std::string_view kArea = "pictures";
// The options on a decoded picture that keep the size it was sent at.
constexpr const char* kSentWidth = "x-plimo-sent-width";
constexpr const char* kSentHeight = "x-plimo-sent-height";

// Compared by division, so that no product can overflow.
bool tooMany(int64_t width, int64_t height, int64_t mostPixels) {
  return width > 0 && height > 0 && height > mostPixels / width;
}

struct Sizing {
  int64_t mostPixels;
  int cover;
  int mostWidth;
  // Whether the decoder holds the whole picture before it scales it (every one but JPEG's).
  bool decodesWhole;
  bool refused = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (tooMany(width, height, sizing->mostPixels) ||
      (sizing->decodesWhole && tooMany(width, height, kMostWholeDecodeBytes / 4))) {
    sizing->refused = true;
    // A size of 0 tells the decoder to allocate nothing: it stops here.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const auto [w, h] = decodedSize(width, height, sizing->cover, sizing->mostWidth);
  if (w < width || h < height) gdk_pixbuf_loader_set_size(loader, w, h);
}

// The decoder for a format the header check knows, by its type; none for anything else.
const char* mimeFor(std::string_view format) {
  if (format == "png") return "image/png";
  if (format == "jpeg") return "image/jpeg";
  if (format == "gif") return "image/gif";
  if (format == "webp") return "image/webp";
  if (format == "avif") return "image/avif";
  return nullptr;
}

// The picture through the toolkit's decoder of `mime`, sized by `sizing`; null when it is refused or
// the bytes are no picture.
GdkPixbuf* decodeWithLoader(std::string_view bytes, const char* mime, Sizing sizing) {
  GError* error = nullptr;
  async::GObjectPtr<GdkPixbufLoader> loader = async::adoptGObject(gdk_pixbuf_loader_new_with_mime_type(mime, &error));
  if (!loader) {
    logLine(kArea, std::string("no decoder for ") + mime + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    return nullptr;
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &sizing);
  // Fed in pieces, so that the bytes stop going in as soon as the size is known to be too large.
  constexpr size_t kPiece = 64 * 1024;
  bool written = true;
  for (size_t at = 0; at < bytes.size() && written && !sizing.refused; at += kPiece) {
    written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()) + at,
                                      std::min(kPiece, bytes.size() - at), &error);
  }
  // Closing is due even after a failed write or a refusal; an unfinished picture fails it.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written && !sizing.refused ? &error : nullptr);
  if (sizing.refused) {
    logLine(kArea, "refused a picture over " + std::to_string(sizing.mostPixels) + " pixels, or too large to decode whole");
    g_clear_error(&error);
    return nullptr;
  }
  if (!written || !closed) {
    logLine(kArea, std::string("not a picture: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return nullptr;
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return decoded != nullptr ? GDK_PIXBUF(g_object_ref(decoded)) : nullptr;
}

}  // namespace

int64_t shownBytes(int cover, int mostWidth) {
  int64_t most = kMostDecodedBytes;
  // A row's picture box is at most as high as it is wide; twice that leaves room for its shape.
  if (mostWidth > 0) most = std::min(most, int64_t{4} * 2 * mostWidth * mostWidth);
  // Covering a square of `cover`: a picture four times as long as wide still keeps its middle sharp.
  if (cover > 0) most = std::min(most, int64_t{4} * 4 * cover * cover);
  return std::max<int64_t>(most, 4 * 64 * 64);
}

std::pair<int, int> decodedSize(int64_t width, int64_t height, int cover, int mostWidth) {
  if (width <= 0 || height <= 0) return {0, 0};
  double scale = 1;
  const int64_t shorter = std::min(width, height);
  if (cover > 0 && shorter > cover) scale = double(cover) / double(shorter);
  if (mostWidth > 0 && double(width) * scale > mostWidth) scale = double(mostWidth) / double(width);
  const double bytes = double(width) * scale * double(height) * scale * 4;
  const double most = double(shownBytes(cover, mostWidth));
  if (bytes > most) scale *= std::sqrt(most / bytes);
  const auto side = [scale](int64_t length) {
    return int(std::clamp<double>(std::floor(double(length) * scale + 0.5), 1, double(length)));
  };
  return {side(width), side(height)};
}

Picture decodePicture(std::string_view bytes, int64_t mostPixels, int cover, int mostWidth) {
  const std::optional<PictureHeader> header = pictureHeader(bytes);
  // What the header check cannot measure is never handed to a decoder: gdk-pixbuf would pick any
  // installed loader by the bytes (icons, vector drawings, TIFF...), each with its own handling of
  // sizes.
  const char* mime = header ? mimeFor(header->format) : nullptr;
  if (mime == nullptr) {
    logLine(kArea, "refused a picture of a format not read here");
    return {};
  }
  if (tooMany(header->width, header->height, mostPixels)) {
    logLine(kArea, "refused a picture of " + std::to_string(header->width) + "x" + std::to_string(header->height));
    return {};
  }
  GdkPixbuf* decoded = nullptr;
  if (header->format == "png" && pngInRowOrder(bytes)) {
    // Scaled as its rows come: only the picture at its decoded size is ever held.
    const auto [width, height] = decodedSize(header->width, header->height, cover, mostWidth);
    decoded = decodePngScaled(bytes, int(header->width), int(header->height), width, height);
    if (decoded == nullptr) logLine(kArea, "not a picture: a broken PNG");
  } else {
    // JPEG's decoder scales as it decodes; the others hold the whole picture first, so those are
    // refused beyond kMostWholeDecodeBytes before they start.
    const bool whole = header->format != "jpeg";
    if (whole && tooMany(header->width, header->height, kMostWholeDecodeBytes / 4)) {
      logLine(kArea, "refused a " + header->format + " picture of " + std::to_string(header->width) + "x" +
                         std::to_string(header->height) + ": too large to decode whole");
      return {};
    }
    decoded = decodeWithLoader(bytes, mime, Sizing{mostPixels, cover, mostWidth, whole});
    // Kept in mapped memory like the others: the decoder's own copy goes back to the heap now, to
    // be reused by the next decode.
    if (decoded != nullptr && gdk_pixbuf_get_bits_per_sample(decoded) == 8 &&
        gdk_pixbuf_get_colorspace(decoded) == GDK_COLORSPACE_RGB) {
      if (GdkPixbuf* mapped = newMappedPicture(gdk_pixbuf_get_has_alpha(decoded), gdk_pixbuf_get_width(decoded),
                                               gdk_pixbuf_get_height(decoded))) {
        gdk_pixbuf_copy_area(decoded, 0, 0, gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded), mapped, 0, 0);
        gdk_pixbuf_copy_options(decoded, mapped);
        g_object_unref(decoded);
        decoded = mapped;
      }
    }
  }
  if (decoded == nullptr) return {};
  gdk_pixbuf_set_option(decoded, kSentWidth, std::to_string(header->width).c_str());
  gdk_pixbuf_set_option(decoded, kSentHeight, std::to_string(header->height).c_str());
  return Picture::adopt(decoded);
}

std::optional<std::pair<int, int>> sentPictureSize(GdkPixbuf* picture) {
  if (picture == nullptr) return std::nullopt;
  const gchar* width = gdk_pixbuf_get_option(picture, kSentWidth);
  const gchar* height = gdk_pixbuf_get_option(picture, kSentHeight);
  if (width == nullptr || height == nullptr) return std::nullopt;
  const long w = std::strtol(width, nullptr, 10), h = std::strtol(height, nullptr, 10);
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::pair(int(w), int(h));
}

namespace {
// Below this the heap is as good: small blocks are reused as they come.
constexpr size_t kMappedFrom = 64 * 1024;
}  // namespace

void* mapPixels(size_t bytes) {
  if (bytes < kMappedFrom) return g_try_malloc0(std::max<size_t>(bytes, 1));
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pixels == MAP_FAILED ? nullptr : pixels;
}

void unmapPixels(void* pixels, size_t bytes) {
  if (pixels == nullptr) return;
  if (bytes < kMappedFrom) {
    g_free(pixels);
  } else {
    munmap(pixels, bytes);
  }
}

GdkPixbuf* newMappedPicture(bool alpha, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  const int channels = alpha ? 4 : 3;
  const int stride = (width * channels + 3) & ~3;
  const size_t bytes = size_t(stride) * size_t(height);
  void* pixels = mapPixels(bytes);
  if (pixels == nullptr) return nullptr;
  return gdk_pixbuf_new_from_data(
      static_cast<guchar*>(pixels), GDK_COLORSPACE_RGB, alpha, 8, width, height, stride,
      [](guchar* data, gpointer size) { unmapPixels(data, GPOINTER_TO_SIZE(size)); }, GSIZE_TO_POINTER(bytes));
}

size_t pictureBytes(GdkPixbuf* picture) {
  if (picture == nullptr) return 0;
  return size_t(gdk_pixbuf_get_rowstride(picture)) * size_t(std::max(0, gdk_pixbuf_get_height(picture)));
}

async::Task<Picture> decodePictureOffLoop(std::string bytes, int64_t mostPixels, int cover, int mostWidth) {
  std::function<Picture()> job = [bytes = std::move(bytes), mostPixels, cover, mostWidth] {
    return decodePicture(bytes, mostPixels, cover, mostWidth);
  };
  co_return co_await async::runOffLoop<Picture>(std::move(job));
}

}  // namespace plimo
