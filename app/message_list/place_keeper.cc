/*
 * Reacts to each history change by choosing an origin row, a recall anchor and a live anchor from
 * what the layout reports as visible, and by telling the layout which offset to take. Height
 * changes of rows come in separately through rowHeightChanged and add up in one pending
 * correction, which takeRecallCorrection hands over and recallPosition turns into a scroll
 * position. The layout's move serial ties both anchors to the reveal they were taken under. The
 * visible rows are measured as they stand on screen, so changed has to run while the layout still
 * shows the old history.
 */
#include "app/message_list/place_keeper.h"

#include <algorithm>
#include <limits>


namespace plimo::message_list {

namespace {

bool holdsId(const std::vector<ChatMessage>& history, int64_t id) {
  return std::any_of(history.begin(), history.end(), [id](const ChatMessage& m) { return m.id == id; });
}

// A new message arrived at the newest end: the newest message of the history was not shown before.
bool newerAtTheEnd(const std::vector<ChatMessage>& history, const std::vector<ChatMessage>& shown) {
  return !history.empty() && !shown.empty() && !holdsId(shown, history.back().id);
}

}  // namespace

PlaceKeeper::PlaceKeeper(MessageRows& rows, ListLayout& layout, ShownText shown)
    : _rows(rows), _layout(layout), _shown(std::move(shown)) {}

icu::UnicodeString PlaceKeeper::_shownText(const std::vector<ChatMessage>& history, const ChatMessage& message) const {
  // The index comes from pointer subtraction, so the message has to be a reference into this very
  // vector; a copy would give a meaningless index.
  return _shown ? _shown(message) : rowShownText(history, static_cast<size_t>(&message - history.data()));
}

void PlaceKeeper::setOrigin(ListOrigin origin) {
  _origin = origin;
  // The generation counts the origins that were set, so setting the same row again still counts as
  // a new one. Dropping the origin leaves it alone.
  ++_originGeneration;
  _layout.setOffsetQuietly(0);
}

void PlaceKeeper::resetOrigin() {
  _origin.reset();
  _layout.setOffsetQuietly(0);
}

void PlaceKeeper::changed(const HistoryChange& change, std::function<void()> onKept) {
  _upkeepOrigin(change);
  _rememberRecallAnchor(change);
  _keepLiveAnchor(change, std::move(onKept));
}

void PlaceKeeper::_upkeepOrigin(const HistoryChange& change) {
  if (!_origin) return;
  const std::vector<ChatMessage>& history = *change.history;
  const std::vector<MessageRow> rows = _rows.build(history, _shown, change.shown);
  const MovedSegmentsMap moved = renumberedSegments(history, *change.shown);
  // Renumbering is handled first: the origin's segment index may still exist in the new rows and
  // yet stand for other text, which the check for a missing row below would not notice.
  if (!moved.empty() && !change.opening && _layout.headDepth() == 0) {
    retarget(history, rows, change.vanishing, &moved);
  }
  if (!_origin) return;
  if (change.vanishing.contains(_origin->messageId) ||
      !rowHolding(history, rows, _origin->messageId, _origin->seg)) {
    // Unlike the two other cases, a lost origin row is replaced even during an opening or a
    // reveal, since the list has no row left to start from.
    retarget(history, rows, change.vanishing);
  } else if (!change.opening && !change.loadingNewer && _layout.headDepth() == 0 && _layout.atNewestEnd() &&
             newerAtTheEnd(history, *change.shown)) {
    // A newer page of a window below the live head is not the live end: the origin stays.
    resetOrigin();
  }
}

MovedSegmentsMap PlaceKeeper::renumberedSegments(const std::vector<ChatMessage>& history,
                                                 const std::vector<ChatMessage>& shown) {
  MovedSegmentsMap moved;
  for (const ChatMessage& now : history) {
    auto before = std::find_if(shown.begin(), shown.end(), [&](const ChatMessage& m) { return m.id == now.id; });
    // Only a text edit can cut a message anew here, so messages that are new, unchanged or now
    // carry a file or card are passed over before the costly segmenting.
    if (before == shown.end() || before->text == now.text || now.file || now.card) continue;
    const icu::UnicodeString oldText = _shownText(shown, *before);
    const icu::UnicodeString newText = _shownText(history, now);
    if (oldText.length() <= kSegmentMax || newText.length() <= kSegmentMax) continue;
    Segments oldSegs = _rows.segmentsOf(*before, oldText);
    Segments newSegs = _rows.segmentsOf(now, newText);
    if (oldSegs->size() == newSegs->size()) continue;
    bool found = false;
    for (size_t j = 0; j < newSegs->size() && !found; ++j) {
      for (size_t i = 0; i < oldSegs->size(); ++i) {
        // Both start and text must match at a different index. If the piece starting at 2000 was
        // segment 1 and is now segment 2, the message is entered; if it kept index 1, that piece
        // alone does not count.
        if (i != j && oldSegs->startOf(i) == newSegs->startOf(j) && oldSegs->at(i) == newSegs->at(j)) {
          found = true;
          break;
        }
      }
    }
    if (found) moved.emplace(now.id, MovedSegments{oldSegs, newSegs});
  }
  return moved;
}

void PlaceKeeper::retarget(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                           const std::set<int64_t>& vanishing, const MovedSegmentsMap* moved) {
  // The ids are read once: moving the offset below changes what is visible.
  for (int64_t q : _layout.visibleIds()) {
    if (vanishing.contains(q)) continue;
    // This index counts in the segments on screen, which are the old ones; with moved segments
    // given it is translated below to the index of the same piece in the new cut.
    int s = _layout.visibleSegment(q);
    if (moved) {
      if (auto it = moved->find(q); it != moved->end()) {
        const MovedSegments& m = it->second;
        if (s < 0 || static_cast<size_t>(s) >= m.before->size()) continue;
        const int32_t start = m.before->startOf(s);
        std::optional<int> now;
        for (size_t j = 0; j < m.after->size(); ++j) {
          if (m.after->startOf(j) == start && m.after->at(j) == m.before->at(s)) {
            now = static_cast<int>(j);
            break;
          }
        }
        // The visible piece itself was edited, so it has no counterpart to hold on to and the next
        // visible message is tried.
        if (!now) continue;
        s = *now;
      }
    }
    if (!rowHolding(history, rows, q, s)) continue;
    const std::optional<RowBoxY> box = _layout.boxOf(q, s);
    if (!box) continue;
    _origin = ListOrigin{q, s};
    ++_originGeneration;
    // The pending correction was gathered against the former origin, and the offset set next is
    // measured afresh, so keeping it would shift the list twice.
    _recallCorrection = 0;
    // The distance from the view's bottom to the row's bottom, which leaves the row where it is: a
    // row ending at 740 in a view ending at 800 gives -60.
    _layout.setOffsetQuietly(box->bottom - _layout.viewBox().bottom);
    return;
  }
  // After a mere renumbering the old origin stays when no visible row fits, and _upkeepOrigin goes
  // on to check whether its row still exists.
  if (!moved) resetOrigin();
}

void PlaceKeeper::_rememberRecallAnchor(const HistoryChange& change) {
  if (_layout.atNewestEnd() || change.opening || change.vanishing.empty()) return;
  // An anchor that is not vanishing itself is kept through further deletions, so the row held
  // still does not switch halfway.
  if (_recallAnchor && !change.vanishing.contains(*_recallAnchor)) return;
  const double centre = _layout.viewBox().centre();
  std::optional<int64_t> nearest;
  double best = std::numeric_limits<double>::infinity();
  for (int64_t id : _layout.visibleIds()) {
    if (change.vanishing.contains(id)) continue;
    const std::optional<RowBoxY> box = _layout.boxOf(id, _layout.visibleSegment(id));
    // A row without a box counts as infinitely far. It can be taken as the first candidate, but
    // the next measured row replaces it.
    const double distance = box ? std::abs(box->centre() - centre) : std::numeric_limits<double>::infinity();
    if (!nearest || distance < best) {
      nearest = id;
      best = distance;
    }
  }
  if (!nearest) return;
  _recallAnchor = nearest;
  _recallGeneration = _layout.moveSerial();
}

void PlaceKeeper::rowHeightChanged(const std::vector<ChatMessage>& history, int64_t firstMessageId, int seg,
                                   double loss) {
  // A reveal since the anchor was taken raises the serial, and the reader's place is then no
  // longer the one to keep.
  if (!_recallAnchor || _layout.atNewestEnd() || _layout.moveSerial() != _recallGeneration) return;
  const int64_t anchor = *_recallAnchor;
  if (!_origin) {
    // Without an origin the list starts at its newest end, so a height change moves the anchor
    // only when the row is newer than it. A row shrinking from 80 to 50 adds 30.
    if (firstMessageId <= anchor) return;
    _recallCorrection += loss;
  } else {
    const std::vector<MessageRow> rows = _rows.build(history, _shown);
    const auto o = rowHolding(history, rows, _origin->messageId, _origin->seg);
    const auto a = rowHolding(history, rows, anchor, _layout.anchorSegment(anchor));
    const auto r = rowHolding(history, rows, firstMessageId, seg);
    if (!o || !a || !r) return;
    // Only rows between origin and anchor shift the anchor, and the side decides the sign. With a
    // loss of 30, origin 2, row 4 and anchor 6 give -30, while origin 6, row 4 and anchor 2 give
    // +30. The origin row itself counts in the second case only.
    if (*o < *r && *r < *a) {
      _recallCorrection -= loss;
    } else if (*a < *r && *r <= *o) {
      _recallCorrection += loss;
    } else {
      return;
    }
  }
  _layout.reapplyDimensions();
}

double PlaceKeeper::takeRecallCorrection() {
  const double correction = _recallCorrection;
  // Cleared on reading so that one loss is applied once, however often dimensions are applied.
  _recallCorrection = 0;
  return correction;
}

void PlaceKeeper::_keepLiveAnchor(const HistoryChange& change, std::function<void()> onKept) {
  const std::vector<ChatMessage>& history = *change.history;
  const std::vector<ChatMessage>& shown = *change.shown;
  // An equal first id on both sides shows that no older page came in with the new message, so the
  // added rows can be put down to the newest end.
  if (change.opening || _keepingLiveAnchor || change.loadingNewer || _layout.atNewestEnd() || history.empty() ||
      shown.empty() || change.hasNewer || !newerAtTheEnd(history, shown) || history.front().id != shown.front().id) {
    return;
  }
  std::vector<int64_t> visible = _layout.visibleIds();
  if (visible.empty()) return;
  const int64_t anchor = *std::min_element(visible.begin(), visible.end());
  const int seg = _layout.anchorSegment(anchor);
  const std::optional<RowBoxY> box = _layout.boxOf(anchor, seg);
  if (!box) return;
  const std::vector<MessageRow> newRows = _rows.build(history, _shown, &shown);
  const std::vector<MessageRow> oldRows = _rows.build(shown, _shown);
  const std::optional<size_t> b = rowHolding(history, newRows, anchor, seg);
  // Requiring more rows than before also keeps the unsigned subtraction below from wrapping.
  if (!b || newRows.size() <= oldRows.size()) return;
  const ListItems items{static_cast<int>(newRows.size()), change.typing};
  AnchorKeep keep{anchor,
                  static_cast<int>(newRows.size() - oldRows.size()),
                  _layout.moveSerial(),
                  items.count(),
                  items.itemOfRow(static_cast<int>(*b)),
                  box->top};
  // Raised before the call, so that a completion running at once can lower it again; until then
  // further changes start no second keep.
  _keepingLiveAnchor = true;
  // The layout may run the callback after the keeper is gone. The weak pointer expires with the
  // keeper and is tested before any member is touched.
  std::weak_ptr<bool> alive = _alive;
  _layout.keepAnchor(keep, [this, alive, onKept = std::move(onKept)] {
    if (alive.expired()) return;
    _keepingLiveAnchor = false;
    if (onKept) onKept();
  });
}

double recallPosition(double inherited, double correction, double minExtent, double maxExtent) {
  if (correction == 0) return inherited;
  const double moved = inherited - correction;
  // A position already outside the extents, as in an overscroll, is shifted without clamping so
  // that it does not snap to the edge: with a minimum of 0 and a correction of 30, -5 becomes -35,
  // whereas 20 becomes 0.
  if (inherited < minExtent || inherited > maxExtent) return moved;
  return std::clamp(moved, minExtent, maxExtent);
}

}  // namespace plimo::message_list
