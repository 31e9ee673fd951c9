/*
 * Makes picture bytes in memory, either a whole picture encoded by gdk-pixbuf or a bare PNG header
 * put together by hand, so a test can claim a very large width and height without the pixels for
 * them.
 */
#include "tests/app/screens/avatar/picture_samples.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "app/api/picture_checks.h"

namespace plimo::testing {

// A picture with detail everywhere (so a JPEG's scan data is spread over all its rows).
std::string encodedPicture(const char* type, int width, int height, const char* quality) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so the stride and not width * 3 leads to the next row.
      guchar* p = pixels + y * stride + x * 3;
      p[0] = guchar((x * 7 + y * 3) & 255);
      p[1] = guchar((x ^ y) & 255);
      p[2] = guchar((y * 5) & 255);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = quality ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, "quality", quality, nullptr)
                             : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << type;
  std::string bytes(buffer ? buffer : "", size);
  g_free(buffer);
  return bytes;
}

namespace {

std::string be32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

}  // namespace

std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  // The chunk's length of 13 counts two 4-byte sizes and the five bytes after them. The checksum
  // covers the chunk's type and data but not its length.
  const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc32Of(chunk));
}

}  // namespace plimo::testing
