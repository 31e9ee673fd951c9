#include "app/api/picture_decode.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "app/api/picture_checks.h"
#include "app/async/off_loop.h"
#include "app/kit/log.h"

namespace plimo {
namespace {

constexpr std::string_view kArea = "pictures";

// Compared by division, so that no product can overflow.
bool tooMany(int64_t width, int64_t height, int64_t mostPixels) {
  return width > 0 && height > 0 && height > mostPixels / width;
}

struct Sizing {
  int64_t mostPixels;
  int cover;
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
  const int shorter = std::min(width, height);
  if (sizing->cover <= 0 || shorter <= sizing->cover) return;
  const double scale = double(sizing->cover) / double(shorter);
  gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                             std::max(1, int(std::lround(height * scale))));
}

}  // namespace

Picture decodePicture(std::string_view bytes, int64_t mostPixels, int cover) {
  if (std::optional<PictureHeader> header = pictureHeader(bytes);
      header && tooMany(header->width, header->height, mostPixels)) {
    logLine(kArea, "refused a picture of " + std::to_string(header->width) + "x" + std::to_string(header->height));
    return {};
  }
  async::GObjectPtr<GdkPixbufLoader> loader = async::adoptGObject(gdk_pixbuf_loader_new());
  Sizing sizing{mostPixels, cover};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &sizing);
  // Fed in pieces, so that the bytes stop going in as soon as the size is known to be too large.
  constexpr size_t kPiece = 64 * 1024;
  GError* error = nullptr;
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
  return Picture::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

async::Task<Picture> decodePictureOffLoop(std::string bytes, int64_t mostPixels, int cover) {
  std::function<Picture()> job = [bytes = std::move(bytes), mostPixels, cover] {
    return decodePicture(bytes, mostPixels, cover);
  };
  co_return co_await async::runOffLoop<Picture>(std::move(job));
}

}  // namespace plimo
