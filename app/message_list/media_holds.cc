#include "app/message_list/media_holds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/localisation.h"

namespace plimo::message_list {

std::string heldSize(int64_t bytes) {
  constexpr int64_t kMiB = 1048576;
  if (bytes < kMiB) return std::to_string((std::max<int64_t>(bytes, 0) + 1023) / 1024) + " KB";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / kMiB);
  return buf;
}

std::string heldMediaText(int files, bool video, int64_t bytes) {
  const std::string size = heldSize(bytes);
  if (files > 1) return trf("Bấm để tải {n} ảnh ({size})", {{"n", files}, {"size", size}});
  if (video) return trf("Bấm để tải video ({size})", {{"size", size}});
  return trf("Bấm để tải ảnh ({size})", {{"size", size}});
}

double heldMediaHeight(double width, int fileWidth, int fileHeight) {
  const double aspect = fileWidth <= 0 || fileHeight <= 0 ? 4.0 / 3.0 : static_cast<double>(fileWidth) / fileHeight;
  return std::clamp(width / aspect, 60.0, 240.0);
}

std::optional<double> ShrinkReport::laidOut(double height) {
  const std::optional<double> last = _last;
  _last = height;
  if (!last) return std::nullopt;
  const bool bothNumbers = !std::isnan(*last) && !std::isnan(height);
  if (bothNumbers && *last == height) return std::nullopt;
  return *last - height;
}

}  // namespace plimo::message_list
