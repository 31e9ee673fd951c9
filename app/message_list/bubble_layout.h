#pragma once

// The sizes of a message row: the widths that follow the window, the bubble's corners, padding and
// gaps (segments of a long message join edge to edge), the segment text a row draws with the fences
// that make it parse on its own, and the meta line's text.

#include <optional>
#include <string>

#include "app/message_list/segment_cache.h"

namespace plimo::message_list {

struct BubbleWidths {
  double max = 0;    // W: 0.86 of the window, within 260..760
  double media = 0;  // M: W - 24, within 200..420
  double voice = 0;  // the smaller of M and 300
  double quote = 0;  // the smaller of W - 24 and 220
};
BubbleWidths bubbleWidths(double windowWidth);

struct Corners {
  double topLeft = 16, topRight = 16, bottomRight = 16, bottomLeft = 16;
  friend bool operator==(const Corners&, const Corners&) = default;
};

struct BubbleBox {
  Corners corners;
  double padTop = 0, padBottom = 0, padSides = 12;
  double gapAbove = 0, gapBelow = 0;
  bool fullWidth = false;  // segments take the whole width W so joined edges line up
};
BubbleBox bubbleBox(bool own, int segment, int segments);

// The text of segment `seg` cut out of the shown text (offsets clamped to it), with a carried fence
// before it and a fence to close after it.
struct SegmentContent {
  icu::UnicodeString text;
  bool blankLineBefore = false;  // not the first segment, no fence carried in, the previous ends "\n\n"
};
SegmentContent segmentContent(const icu::UnicodeString& shownText, const SegmentList& segments, size_t seg);

// "qua {via}" (when given), "đã sửa" (when edited) and the time as HH:MM, joined with " · ".
std::string metaText(const std::optional<std::string>& via, bool edited, int hour, int minute);

}  // namespace plimo::message_list
