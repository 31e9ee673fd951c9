/*
 * Maps a file kind's key and the quota's percentage to names and colours, and turns byte counts
 * into the arcs of the usage ring. arcAt reads the angles just as storageArcs lays them out, so a
 * change of direction or zero point has to be made in both.
 */
#include "app/screens/storage/storage_figures.h"

#include <cmath>
#include <numbers>

#include "app/localisation/localisation.h"

namespace plimo::storage {
std::string storageName(std::string_view key) {
  if (key == "photo") return std::string(tr("Ảnh"));
  if (key == "video") return std::string(tr("Video"));
  if (key == "file") return std::string(tr("Tệp"));
  if (key == "audio") return std::string(tr("Âm thanh"));
  if (key == "voice") return std::string(tr("Tin thoại"));
  return std::string(tr("Khác"));
}

std::pair<Argb, Argb> storageKindColors(std::string_view key) {
  if (key == "photo") return {0xFF14B8A6, 0xFF0D9488};
  if (key == "video") return {0xFF8B5CF6, 0xFF6D28D9};
  if (key == "file") return {0xFF3B82F6, 0xFF2563EB};
  if (key == "audio") return {0xFFF59E0B, 0xFFB45309};
  if (key == "voice") return {0xFFEC4899, 0xFFBE185D};
  return {0xFF64748B, 0xFF6B7079};
}

Argb storageKindColor(std::string_view key) {
  auto [dark, light] = storageKindColors(key);
  return palette::tone(dark, light);
}

FillLevel fillLevel(double pct) {
  // NaN fails both comparisons and so counts as normal.
  if (pct >= 100) return FillLevel::full;
  if (pct >= 90) return FillLevel::almostFull;
  return FillLevel::normal;
}

Argb storageQuotaColor(double pct) {
  switch (fillLevel(pct)) {
    case FillLevel::full:
      return palette::rose();
    case FillLevel::almostFull:
      return palette::amber();
    case FillLevel::normal:
      break;
  }
  return palette::teal();
}

Argb quotaText(double pct) {
  switch (fillLevel(pct)) {
    case FillLevel::full:
      return palette::rose();
    case FillLevel::almostFull:
      return PlimoPalette::current().amberText;
    case FillLevel::normal:
      break;
  }
  return PlimoPalette::current().text;
}

std::vector<StorageArc> storageArcs(const std::vector<StorageCategory>& categories) {
  std::vector<const StorageCategory*> kept;
  int64_t total = 0;
  for (const StorageCategory& c : categories) {
    if (c.bytes > 0) {
      kept.push_back(&c);
      total += c.bytes;
    }
  }
  std::vector<StorageArc> arcs;
  if (kept.empty()) return arcs;
  // A lone kind gets no gap, so its arc closes the circle.
  const double gap = kept.size() >= 2 ? 2 * std::numbers::pi / 180 : 0;
  // Starts half a gap past the top. With 300 and 100 bytes the shares are 270 and 90 degrees: the
  // first arc starts at -89 and sweeps 268, the second starts at 181 and sweeps 88.
  double start = gap / 2 - std::numbers::pi / 2;
  for (const StorageCategory* c : kept) {
    const double share = static_cast<double>(c->bytes) * 2 * std::numbers::pi / static_cast<double>(total);
    // A share smaller than the gap gets a sweep of 0 instead of a negative one. The start still
    // moves on by the whole share, so later arcs keep their places.
    arcs.push_back(StorageArc{c->key, start, std::max(0.0, share - gap)});
    start += share;
  }
  return arcs;
}

std::string arcAt(const std::vector<StorageArc>& arcs, double x, double y) {
  const double dx = x - kRingSize / 2;
  const double dy = y - kRingSize / 2;
  const double distance = std::hypot(dx, dy);
  if (distance < kRingHitInner || distance > kRingHitOuter) return {};
  const double angle = std::atan2(dy, dx);
  for (const StorageArc& arc : arcs) {
    // fmod keeps the sign of its first operand, so a negative offset is lifted by a full turn: an
    // angle of -135 degrees against a start of 181 gives -316, then 44.
    double offset = std::fmod(angle - arc.start, 2 * std::numbers::pi);
    if (offset < 0) offset += 2 * std::numbers::pi;
    if (offset <= arc.sweep) return arc.key;
  }
  return {};
}

}  // namespace plimo::storage
