/*
 * Turns a loudness into a count of lit cells and holds the highest recent count as the peak.
 */
#include "app/voice/audio_meter.h"

#include <algorithm>
#include <cmath>

namespace plimo::voice {

std::optional<int> meterLit(double dbfs) {
  if (!std::isfinite(dbfs)) return std::nullopt;
  // -45 dBFS gives 15 / 60 * 28 = 7 cells.
  const double cells = std::round((dbfs + 60) / 60 * kMeterCells);
  return static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(kMeterCells)));
}

std::pair<int, int> MeterHold::take(double dbfs, int64_t nowUs) {
  const std::optional<int> lit = meterLit(dbfs);
  if (!lit) return value();
  // An equal level does not renew the hold.
  if (!_peakAt || nowUs - *_peakAt >= 1'000'000 || *lit > _peak) {
    _peak = *lit;
    _peakAt = nowUs;
  }
  _lit = *lit;
  return value();
}

}  // namespace plimo::voice
