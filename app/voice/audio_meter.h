#pragma once

// The level meter of the audio settings: 28 cells lit by the microphone's loudness, with a peak mark
// that holds for a second.

#include <cstdint>
#include <optional>
#include <utility>

namespace plimo::voice {

inline constexpr int kMeterCells = 28;

// Cells lit by a level in dBFS: -60 and below none, 0 and above all 28, halves rounded away from
// zero; none for a level that is not a finite number.
std::optional<int> meterLit(double dbfs);

class MeterHold {
 public:
  // The new (lit, peak) after a level at `nowUs`; the value stays for a level that is not finite.
  std::pair<int, int> take(double dbfs, int64_t nowUs);
  void reset() { *this = {}; }
  std::pair<int, int> value() const { return {_lit, _peak}; }

 private:
  int _lit = 0, _peak = 0;
  std::optional<int64_t> _peakAt;
};

}  // namespace plimo::voice
