/*
 * Turns the figures and server strings of a usage report into the words, percentage and colour
 * that the usage card shows. The functions keep no state between calls, and whole units come from
 * integer division, which drops the remainder.
 */
#include "app/screens/chat/bot/usage_texts.h"

#include <cmath>

#include "app/localisation/catalogue_key.h"
#include "app/localisation/localisation.h"

namespace plimo::chat {

std::string updatedAgo(int64_t seconds) {
  const int64_t m = seconds / 60, h = seconds / 3600, d = seconds / 86400;
  if (m < 1) return std::string(tr("vừa xong"));
  if (h < 1) return trf("{m} phút trước", {{"m", m}});
  if (d >= 1) return trf("{d} ngày trước", {{"d", d}});
  return trf("{h} giờ trước", {{"h", h}});
}

std::string resetsIn(int64_t seconds) {
  const int64_t m = seconds / 60, h = seconds / 3600, d = seconds / 86400;
  // 90000 seconds make d = 1 and h = 25, so this shows 1 day and 25 - 24 = 1 hour.
  if (d >= 1) return trf("{d} ngày {h} giờ", {{"d", d}, {"h", h - d * 24}});
  if (h < 1) return m < 1 ? std::string(tr("dưới 1 phút")) : trf("{m} phút", {{"m", m}});
  return trf("{h} giờ {m} phút", {{"h", h}, {"m", m - h * 60}});
}

int64_t shownPercent(double percent) {
  // The negated test is true for NaN too, which therefore never reaches llround.
  if (!(percent < 100)) return 100;
  // 99.6 rounds to 100 and is held at 99, so a window with something left does not read as used
  // up.
  return std::min<int64_t>(99, static_cast<int64_t>(std::llround(percent)));
}

Argb usageColor(double percent) {
  if (percent >= 100) return palette::rose();
  if (percent >= 80) return palette::amber();
  return palette::teal();
}

std::string usageSaid(const std::string& text) {
  static const std::string kSeparator = " · ";
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(kSeparator, from);
    const std::string piece = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    // Only a known text goes through the lookup, which would cut a server note at its first "|".
    out += isCatalogueKey(piece) ? std::string(tr(piece)) : piece;
    if (at == std::string::npos) break;
    out += kSeparator;
    from = at + kSeparator.size();
  }
  return out;
}

}  // namespace plimo::chat
