#pragma once

// Pictures for tests: a small one-colour picture encoded by gdk-pixbuf, a JPEG of fine lines, and PNGs whose size in
// pixels is free of their size in bytes.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plimo::testing {

// A small one-colour picture encoded by gdk-pixbuf in `format` ("png", "jpeg", "bmp"...).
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

// A JPEG of fine lines over a gradient: blurred at once when a small copy of it is stretched.
inline std::string linesJpeg(int width, int height) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      const bool line = (x / 3) % 4 == 0 || (y / 3) % 6 == 0;
      p[0] = line ? 250 : guchar(x * 200 / width);
      p[1] = line ? 250 : guchar(60 + y * 120 / height);
      p[2] = line ? 250 : 160;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(picture);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// A PNG written by hand: `width` x `height`, of `depth` bits and colour type `colour` (the IHDR
// fields), each row (its filter byte first) made by `row(y, out)`, deflated as they come by GIO's zlib
// converter, so that a picture of a hundred thousand rows never lies whole in memory.
template <class Row>
std::string handMadePng(uint32_t width, uint32_t height, char depth, char colour, Row row) {
  auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
  };
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  std::string packed;
  std::vector<char> out(1 << 16);
  std::string raw;
  for (uint32_t y = 0; y <= height; ++y) {
    raw.clear();
    if (y < height) row(y, raw);
    const bool last = y == height;
    size_t at = 0;
    for (bool done = false; !done;) {
      gsize read = 0;
      gsize written = 0;
      const GConverterResult result =
          g_converter_convert(G_CONVERTER(zlib), raw.data() + at, raw.size() - at, out.data(), out.size(),
                              last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
      at += read;
      packed.append(out.data(), written);
      done = result == G_CONVERTER_FINISHED || result == G_CONVERTER_ERROR || (!last && at == raw.size());
    }
  }
  g_object_unref(zlib);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + std::string{depth, colour, 0, 0, 0}) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// A valid grey PNG of `width` × `height` one-bit pixels, all black: tiny on the wire however large.
inline std::string blackPng(uint32_t width, uint32_t height) {
  return handMadePng(width, height, 1, 0, [width](uint32_t, std::string& out) { out.assign(1 + (width + 7) / 8, '\0'); });
}

// A colour PNG of `width` × `height`, each row of one colour, the colours changing down the picture: a
// few hundred KB for a picture of a hundred thousand rows.
inline std::string bandedPng(uint32_t width, uint32_t height) {
  return handMadePng(width, height, 8, 2, [width](uint32_t y, std::string& out) {
    out.assign(1, '\0');
    for (uint32_t x = 0; x < width; ++x) {
      out += static_cast<char>((y >> 4) & 0xff);
      out += static_cast<char>((y >> 8) & 0xff);
      out += static_cast<char>(0x80);
    }
  });
}

}  // namespace plimo::testing
