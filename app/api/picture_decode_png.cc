#include "app/api/picture_decode_png.h"

#include "app/api/picture_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plimo {
namespace {

// What the decode builds while the rows come. Only plain members: libpng leaves its calls by a long
// jump on a broken file, past any destructor.
struct Scaling {
  int sentWidth = 0;
  int sentHeight = 0;
  int width = 0;
  int height = 0;
  bool alpha = false;
  bool started = false;
  bool ended = false;
  GdkPixbuf* out = nullptr;
  // The output column of each input column, and the sums of the output row being filled: per pixel
  // red, green and blue (each times alpha when there is alpha) and alpha.
  uint32_t* column = nullptr;
  uint64_t* sums = nullptr;
  uint32_t* counts = nullptr;  // input columns per output column
  int rowsIn = 0;              // input rows summed into the output row being filled
  int filledRow = -1;
};

void flushRow(Scaling& s, int row) {
  guchar* line = gdk_pixbuf_get_pixels(s.out) + size_t(row) * size_t(gdk_pixbuf_get_rowstride(s.out));
  const int channels = s.alpha ? 4 : 3;
  for (int x = 0; x < s.width; ++x) {
    uint64_t* sum = s.sums + size_t(x) * 4;
    const uint64_t n = uint64_t(s.counts[x]) * uint64_t(s.rowsIn);
    guchar* p = line + size_t(x) * size_t(channels);
    if (s.alpha) {
      const uint64_t a = sum[3];
      for (int c = 0; c < 3; ++c) p[c] = a == 0 ? 0 : guchar((sum[c] + a / 2) / a);
      p[3] = guchar((a + n / 2) / n);
    } else {
      for (int c = 0; c < 3; ++c) p[c] = guchar((sum[c] + n / 2) / n);
    }
    std::memset(sum, 0, sizeof(uint64_t) * 4);
  }
  s.rowsIn = 0;
}

void onInfo(png_structp png, png_infop info) {
  auto* s = static_cast<Scaling*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (int64_t(width) != s->sentWidth || int64_t(height) != s->sentHeight || interlace != PNG_INTERLACE_NONE) {
    png_error(png, "not the picture its header told");
  }
  s->alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);  // palette to colours, small grey depths to 8 bits, transparency to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != (s->alpha ? 4 : 3) || png_get_bit_depth(png, info) != 8) {
    png_error(png, "an unexpected pixel layout");
  }
  s->out = newMappedPicture(s->alpha, s->width, s->height);
  if (s->out == nullptr) png_error(png, "no memory for the picture");
  for (int x = 0; x < s->sentWidth; ++x) {
    s->column[x] = uint32_t(int64_t(x) * s->width / s->sentWidth);
    ++s->counts[s->column[x]];
  }
  s->started = true;
}

void onRow(png_structp png, png_bytep row, png_uint_32 number, int /*pass*/) {
  auto* s = static_cast<Scaling*>(png_get_progressive_ptr(png));
  if (row == nullptr || !s->started || int64_t(number) >= s->sentHeight) return;
  const int target = int(int64_t(number) * s->height / s->sentHeight);
  if (s->filledRow >= 0 && target != s->filledRow) flushRow(*s, s->filledRow);
  s->filledRow = target;
  const int channels = s->alpha ? 4 : 3;
  for (int x = 0; x < s->sentWidth; ++x) {
    const png_bytep p = row + size_t(x) * size_t(channels);
    uint64_t* sum = s->sums + size_t(s->column[x]) * 4;
    if (s->alpha) {
      const uint64_t a = p[3];
      sum[0] += p[0] * a;
      sum[1] += p[1] * a;
      sum[2] += p[2] * a;
      sum[3] += a;
    } else {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  ++s->rowsIn;
  if (int64_t(number) == s->sentHeight - 1) {
    flushRow(*s, target);
    s->filledRow = -1;
  }
}

void onEnd(png_structp png, png_infop) { static_cast<Scaling*>(png_get_progressive_ptr(png))->ended = true; }

void quiet(png_structp, png_const_charp) {}

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Feeds the bytes in pieces; false when libpng found them broken. No object with a destructor lives
// in this frame: a broken file leaves png_process_data by a long jump to here.
bool feed(png_structp png, png_infop info, const unsigned char* bytes, size_t size) {
  if (setjmp(png_jmpbuf(png))) return false;
  constexpr size_t kPiece = 64 * 1024;
  for (size_t at = 0; at < size; at += kPiece) {
    png_process_data(png, info, const_cast<unsigned char*>(bytes + at), size - at < kPiece ? size - at : kPiece);
  }
  return true;
}

}  // namespace

bool pngInRowOrder(std::string_view bytes) {
  // The signature, the IHDR chunk's length and name, then width, height, depth, colour type,
  // compression, filter and interlace method.
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
  if (bytes.substr(12, 4) != "IHDR") return false;
  return bytes[28] == 0;
}

GdkPixbuf* decodePngScaled(std::string_view bytes, int sentWidth, int sentHeight, int width, int height) {
  if (sentWidth <= 0 || sentHeight <= 0 || width <= 0 || height <= 0 || width > sentWidth || height > sentHeight) {
    return nullptr;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, quiet);
  if (png == nullptr) return nullptr;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  // Pictures as wide or tall as the header check lets through.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  std::vector<uint32_t> column(size_t(sentWidth), 0);
  std::vector<uint32_t> counts(size_t(width), 0);
  std::vector<uint64_t> sums(size_t(width) * 4, 0);
  Scaling scaling{sentWidth, sentHeight, width, height};
  scaling.column = column.data();
  scaling.counts = counts.data();
  scaling.sums = sums.data();
  png_set_progressive_read_fn(png, &scaling, onInfo, onRow, onEnd);
  const bool read = feed(png, info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read || !scaling.ended) {
    if (scaling.out != nullptr) g_object_unref(scaling.out);
    return nullptr;
  }
  return scaling.out;
}

}  // namespace plimo
