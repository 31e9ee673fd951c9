/*
 * Decodes picture bytes in memory with GdkPixbuf, either to make a small PNG copy or just to learn
 * the dimensions. Each function feeds a loader of its own, closes it and releases it; nothing is
 * shared between calls.
 */
#include "tools/dev_service/picture_fixtures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace plimo::dev {

std::string thumbnailOf(const std::string& bytes, int edge) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // The picture belongs to the loader, so the loader is released last.
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string out;
  if (picture != nullptr) {
    const int w = gdk_pixbuf_get_width(picture);
    const int h = gdk_pixbuf_get_height(picture);
    // With edge 160, 640x320 gives 0.25 and so 160x80, while 100x50 stays as it is. For 1000x2 the
    // height comes to 0.32, which max lifts from 0 to 1.
    const double scale = std::min(1.0, double(edge) / std::max(w, h));
    GdkPixbuf* small = gdk_pixbuf_scale_simple(picture, std::max(1, int(w * scale)), std::max(1, int(h * scale)),
                                               GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (small != nullptr && gdk_pixbuf_save_to_buffer(small, &buffer, &size, "png", nullptr, nullptr)) {
      out.assign(buffer, size);
      g_free(buffer);
    }
    if (small != nullptr) g_object_unref(small);
  }
  g_object_unref(loader);
  return out;
}

std::pair<int, int> pictureSizeOf(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::pair<int, int> size{0, 0};
  auto prepared = +[](GdkPixbufLoader*, int width, int height, gpointer out) {
    *static_cast<std::pair<int, int>*>(out) = std::pair(width, height);
  };
  // The loader reports the size through this signal during write or close; if it never fires, {0,
  // 0} remains.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(prepared), &size);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return size;
}

}  // namespace plimo::dev
