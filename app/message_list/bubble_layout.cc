/*
 * Computes the geometry and text of a message row from plain numbers and strings, keeping no state
 * between calls. The widths all derive from the window width, so one call gives a set that fits
 * together. A long message arrives as several segments, and the box and the content of each are
 * worked out separately from its index.
 */
#include "app/message_list/bubble_layout.h"

#include <algorithm>
#include <cstdio>

#include "app/localisation/localisation.h"

namespace plimo::message_list {

BubbleWidths bubbleWidths(double windowWidth) {
  BubbleWidths w;
  // A window of 500 gives max 430, media 406, voice 300 and quote 220; one of 250 is lifted to max
  // 260, which gives media 236.
  w.max = std::clamp(0.86 * windowWidth, 260.0, 760.0);
  w.media = std::clamp(w.max - 24, 200.0, 420.0);
  w.voice = std::min(w.media, 300.0);
  w.quote = std::min(w.max - 24, 220.0);
  return w;
}

BubbleBox bubbleBox(bool own, int segment, int segments) {
  BubbleBox box;
  const bool first = segment == 0;
  // With a count of 1 or 0, segment 0 is both first and last, so it keeps its top corners and gets
  // both paddings and gaps.
  const bool last = segment + 1 >= segments;
  if (!first) box.corners.topLeft = box.corners.topRight = 0;
  if (!last) {
    box.corners.bottomLeft = box.corners.bottomRight = 0;
  } else if (own) {
    box.corners.bottomRight = 4;
  } else {
    box.corners.bottomLeft = 4;
  }
  box.padTop = first ? 9 : 0;
  box.padBottom = last ? 7 : 0;
  box.gapAbove = first ? 3 : 0;
  box.gapBelow = last ? 3 : 0;
  box.fullWidth = segments > 1;
  return box;
}

SegmentContent segmentContent(const icu::UnicodeString& shownText, const SegmentList& segments, size_t seg) {
  const int32_t n = shownText.length();
  const int32_t start = std::min(segments.startOf(seg), n);
  // Start is already at most n, so n - start cannot be negative; a segment that lies past the end
  // of the shown text yields empty text.
  const int32_t length = std::min(segments.at(seg).length(), n - start);
  const FencePair& fences = segments.fences(seg);
  SegmentContent content;
  if (fences.openFence) content.text.append(*fences.openFence).append(u'\n');
  content.text.append(shownText, start, length);
  if (fences.closeFence) content.text.append(u'\n').append(*fences.closeFence);
  content.blankLineBefore = seg > 0 && !fences.openFence && segments.at(seg - 1).endsWith(u"\n\n");
  return content;
}

std::string metaText(const std::optional<std::string>& via, bool edited, int hour, int minute) {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += " · ";
    text += part;
  };
  if (via && !via->empty()) add(trf("qua {via}", {{"via", *via}}));
  if (edited) add(std::string(tr("đã sửa")));
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", hour, minute);
  add(time);
  return text;
}

}  // namespace plimo::message_list
