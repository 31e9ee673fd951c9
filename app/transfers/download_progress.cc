/*
 * Computes a download's completed share and a hash over the same four fields that equality
 * compares, so equal values hash alike.
 */
#include "app/transfers/download_progress.h"

#include <algorithm>

namespace plimo {

std::optional<double> DownloadProgress::fraction() const {
  if (total < 1) return std::nullopt;
  // Receiving 120 of an announced 100 gives 1.0, not 1.2.
  return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace plimo

size_t std::hash<plimo::DownloadProgress>::operator()(const plimo::DownloadProgress& p) const noexcept {
  size_t h = std::hash<int>()(static_cast<int>(p.phase));
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int64_t>()(p.received));
  mix(std::hash<int64_t>()(p.total));
  mix(std::hash<std::string>()(p.error));
  return h;
}
