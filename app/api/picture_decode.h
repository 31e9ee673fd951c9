#pragma once

// Decoding pictures that come from elsewhere (avatars, link pictures) without letting their claimed
// size take the memory: a decoder allocates the whole picture however small it is asked to draw it,
// so the size is read from the header (picture_checks.h) before any decoder runs, and checked again
// when the decoder learns it. A picture over the bound is refused there, before a pixel is decoded;
// a format whose header is not read here (PNG, GIF, WebP, JPEG, AVIF) is refused outright, and each
// picture goes only to the decoder of its own format. What comes back is bounded by bytes at the size
// it is shown, and it is scaled while it decodes: a PNG's rows are scaled as they come and JPEG's
// decoder scales itself; a format whose decoder holds the whole picture first is refused beyond
// kMostWholeDecodeBytes.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo {

using Picture = async::GObjectPtr<GdkPixbuf>;

// The most bytes of any decoded picture, whatever it is shown at.
inline constexpr int64_t kMostDecodedBytes = int64_t{32} << 20;
// The most bytes a decoder that holds the whole picture before it scales it may take.
inline constexpr int64_t kMostWholeDecodeBytes = int64_t{64} << 20;

// The most bytes of a picture shown covering a square of `cover`, or in a box at most `mostWidth`
// wide (and as high as wide, twice over for its shape); kMostDecodedBytes with neither.
int64_t shownBytes(int cover, int mostWidth);

// The size a picture of `width` x `height` is decoded at: its shorter side `cover` when `cover` is
// above 0, at most `mostWidth` wide when that is above 0, never larger than it is, and within
// shownBytes(cover, mostWidth) at 4 bytes a pixel (a narrow picture of a hundred thousand rows is
// shown in a box about as high as it is wide).
std::pair<int, int> decodedSize(int64_t width, int64_t height, int cover, int mostWidth);

// The picture at decodedSize(its size, cover, mostWidth) (never up; the decoder is told the size, so
// what it hands back is no larger); none when the bytes are no picture or it has more than
// `mostPixels` pixels. Blocking: run it off the loop.
Picture decodePicture(std::string_view bytes, int64_t mostPixels, int cover = 0, int mostWidth = 0);

// The size of the picture as it was sent, before it was decoded smaller (decodePicture records it on
// what it hands back); none for a picture decoded elsewhere.
std::optional<std::pair<int, int>> sentPictureSize(GdkPixbuf* picture);

// Memory for the pixels of a picture, mapped apart from the heap when it is large (`unmapPixels`
// gives it back): freed heap memory mostly stays with the process, and pictures come and go by the
// hundred megabytes as chats open and close. Null when there is no memory.
void* mapPixels(size_t bytes);
void unmapPixels(void* pixels, size_t bytes);
// A picture of `width` x `height` (8-bit RGB, with alpha when asked) whose pixels are mapped so;
// null when there is no memory.
GdkPixbuf* newMappedPicture(bool alpha, int width, int height);

// The bytes a decoded picture holds (0 for none).
size_t pictureBytes(GdkPixbuf* picture);

// decodePicture on GIO's worker pool.
async::Task<Picture> decodePictureOffLoop(std::string bytes, int64_t mostPixels, int cover = 0, int mostWidth = 0);

}  // namespace plimo
