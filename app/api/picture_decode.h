#pragma once

// Decoding pictures that come from elsewhere (avatars, link pictures) without letting their claimed
// size take the memory: a decoder allocates the whole picture however small it is asked to draw it,
// so the size is read from the header (picture_checks.h) before any decoder runs, and checked again
// when the decoder learns it. A picture over the bound is refused there, before a pixel is decoded;
// a format whose header is not read here (PNG, GIF, WebP, JPEG, AVIF) is refused outright, and each
// picture goes only to the decoder of its own format.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo {

using Picture = async::GObjectPtr<GdkPixbuf>;

// The picture, scaled down so that its shorter side is `cover` pixels when `cover` is above 0, and
// so that it is at most `mostWidth` pixels wide when `mostWidth` is above 0 (never up; the decoder is
// told the size, so what it hands back is no larger); none when the bytes are no picture or it has
// more than `mostPixels` pixels. Blocking: run it off the loop.
Picture decodePicture(std::string_view bytes, int64_t mostPixels, int cover = 0, int mostWidth = 0);

// The size of the picture as it was sent, before it was decoded smaller (decodePicture records it on
// what it hands back); none for a picture decoded elsewhere.
std::optional<std::pair<int, int>> sentPictureSize(GdkPixbuf* picture);

// decodePicture on GIO's worker pool.
async::Task<Picture> decodePictureOffLoop(std::string bytes, int64_t mostPixels, int cover = 0, int mostWidth = 0);

}  // namespace plimo
