#pragma once

// A small one-colour picture encoded by gdk-pixbuf in `format` ("png", "jpeg", "bmp"...).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace plimo::testing {

inline std::string testPicture(const char* format, int width = 8, int height = 6) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, format, nullptr, nullptr);
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

}  // namespace plimo::testing
