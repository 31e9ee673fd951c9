/*
 * Words and sizes the placeholder for held-back media, and turns a row's successive heights into
 * the loss between them.
 */
#include "app/message_list/media_holds.h"

#include <algorithm>
#include <cmath>

#include "app/localisation/localisation.h"
#include "app/message_list/bubble_marks.h"

namespace plimo::message_list {

std::string heldMediaText(int files, bool video, int64_t bytes) {
  const std::string size = sizeText(bytes);
  // The count is tested first, so several files get the picture wording even when `video` is set.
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
  // Stored before any return, so the next call compares with this layout: 120 then 80 answers 40,
  // and 80 again answers nothing.
  _last = height;
  if (!last) return std::nullopt;
  const bool bothNumbers = !std::isnan(*last) && !std::isnan(height);
  if (bothNumbers && *last == height) return std::nullopt;
  return *last - height;
}

}  // namespace plimo::message_list
