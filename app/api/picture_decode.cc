#include "app/api/picture_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "app/api/picture_checks.h"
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
  bool refused = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (tooMany(width, height, sizing->mostPixels)) {
    sizing->refused = true;
    // A size of 0 tells the decoder to allocate nothing: it stops here.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  double scale = 1;
  const int shorter = std::min(width, height);
  if (sizing->cover > 0 && shorter > sizing->cover) scale = double(sizing->cover) / double(shorter);
  if (sizing->mostWidth > 0 && width * scale > sizing->mostWidth) scale = double(sizing->mostWidth) / double(width);
  if (scale >= 1) return;
  gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                             std::max(1, int(std::lround(height * scale))));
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

}  // namespace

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
  GError* error = nullptr;
  async::GObjectPtr<GdkPixbufLoader> loader = async::adoptGObject(gdk_pixbuf_loader_new_with_mime_type(mime, &error));
  if (!loader) {
    logLine(kArea, std::string("no decoder for ") + mime + ": " + (error ? error->message : "?"));
    g_clear_error(&error);
    return {};
  }
  Sizing sizing{mostPixels, cover, mostWidth};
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
    logLine(kArea, "refused a picture over " + std::to_string(mostPixels) + " pixels");
    g_clear_error(&error);
    return {};
  }
  if (!written || !closed) {
    logLine(kArea, std::string("not a picture: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return {};
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return {};
  gdk_pixbuf_set_option(decoded, kSentWidth, std::to_string(header->width).c_str());
  gdk_pixbuf_set_option(decoded, kSentHeight, std::to_string(header->height).c_str());
  return Picture::retain(decoded);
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

async::Task<Picture> decodePictureOffLoop(std::string bytes, int64_t mostPixels, int cover, int mostWidth) {
  std::function<Picture()> job = [bytes = std::move(bytes), mostPixels, cover, mostWidth] {
    return decodePicture(bytes, mostPixels, cover, mostWidth);
  };
  co_return co_await async::runOffLoop<Picture>(std::move(job));
}

}  // namespace plimo
