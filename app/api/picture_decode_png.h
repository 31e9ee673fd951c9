#pragma once

// PNG pictures decoded row by row and scaled down as the rows come: the toolkit's PNG decoder holds
// the whole picture before it scales it, so a small file of a very tall picture would take hundreds
// of megabytes for the time of its decode. Interlaced pictures are not read here (their rows come in
// passes over the whole picture).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

namespace plimo {

// Whether `bytes` hold a PNG whose rows come in order (no interlacing); false for anything else.
bool pngInRowOrder(std::string_view bytes);

// The PNG in `bytes`, `width` x `height` pixels (at most its own size), each pixel the mean of the
// pixels it stands for; null when the bytes are broken or the picture is not `sentWidth` x
// `sentHeight`. Only the bytes and the picture handed back are held whole.
GdkPixbuf* decodePngScaled(std::string_view bytes, int sentWidth, int sentHeight, int width, int height);

}  // namespace plimo
