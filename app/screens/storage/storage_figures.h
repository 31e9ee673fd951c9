#pragma once

// The small pieces every storage view shares: the text of a byte size, the text standing in for a
// deleted file, the names and colours of the file kinds, the fill level of the quota and the arcs of
// the usage ring. No GTK here, so they are checked without a display.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/localisation/size_text.h"
#include "app/records/storage_summary.h"

namespace plimo::storage {

using plimo::gbText;
using plimo::goneFileText;

// The shown name of a file kind; any unknown kind is "Khác".
std::string storageName(std::string_view key);

// The colour pair of a file kind: dark palette first, light second; unknown kinds take "other"'s.
std::pair<Argb, Argb> storageKindColors(std::string_view key);
// The member of that pair for the palette in force.
Argb storageKindColor(std::string_view key);

enum class FillLevel { normal, almostFull, full };
FillLevel fillLevel(double pct);
// The quota bar's fill and the emphasised text colour of a fill level, from the palette in force.
Argb storageQuotaColor(double pct);
Argb quotaText(double pct);

// One arc of the ring, in radians growing clockwise from the positive x axis (-pi/2 is up).
struct StorageArc {
  std::string key;
  double start = 0;
  double sweep = 0;
  friend bool operator==(const StorageArc&, const StorageArc&) = default;
};

// The kinds above 0 bytes share the circle by their bytes, with 2 degrees between neighbours.
std::vector<StorageArc> storageArcs(const std::vector<StorageCategory>& categories);

// The ring geometry: a 156 square, the stroke's circle of radius 70 and 14 wide.
inline constexpr double kRingSize = 156;
// The ring beside the open files, in the compact usage line.
inline constexpr double kCompactRingSize = 112;
inline constexpr double kRingRadius = 70;
inline constexpr double kRingStroke = 14;
// A tap counts from this far from the centre to the square's half width.
inline constexpr double kRingHitInner = 55;
inline constexpr double kRingHitOuter = 78;

// The kind of the arc under a tap at (x, y) in the ring's square; "" for the hole, the outside or a gap.
std::string arcAt(const std::vector<StorageArc>& arcs, double x, double y);

}  // namespace plimo::storage
