/*
 * Formats byte counts and decimals for display. Sizes pass from gbText() through shownFixed() to
 * shownDecimal(), which alone looks at the interface language.
 */
#include "app/localisation/size_text.h"

#include <cmath>

#include "app/kit/machine_number.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1073741824;

}  // namespace

std::string shownDecimal(std::string number) {
  if (currentLanguage() == "vi") {
    for (char& c : number) {
      if (c == '.') c = ',';
    }
  }
  return number;
}

std::string shownFixed(double value, int decimals) { return shownDecimal(kit::fixedNumber(value, decimals)); }

std::string gbText(int64_t bytes) {
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  // The unit is picked from the byte count before rounding, so 1048575 bytes stay in KB and, at a
  // quotient of about 1023.999, show as "1024 KB".
  const char* unit = bytes < kMiB ? "KB" : bytes < kGiB ? "MB" : "GB";
  const double divisor = static_cast<double>(bytes < kMiB ? kKiB : bytes < kGiB ? kMiB : kGiB);
  const double quotient = static_cast<double>(bytes) / divisor;
  // 1536 bytes give 1.5 and keep one decimal; 2048 give exactly 2 and keep none.
  const bool whole = quotient == std::floor(quotient);
  return shownFixed(quotient, quotient < 100 && !whole ? 1 : 0) + " " + unit;
}

std::string goneFileText(std::string_view kind, int64_t bytes) {
  std::string_view label = kind == "photo"   ? tr("Ảnh đã xoá")
                           : kind == "voice" ? tr("Tin thoại đã xoá")
                           : kind == "audio" ? tr("Âm thanh đã xoá")
                                             : tr("Tệp đã xoá");
  return std::string(label) + " · " + gbText(bytes);
}

}  // namespace plimo
