#pragma once

// Keeping the reader's place in the message list while the history underneath changes. The list is
// laid out around an origin row (opening and jumps set it); this unit moves the origin to another
// visible row when its row goes away or a long message is cut anew, drops it when the reader is back
// at the newest end, keeps the oldest visible row still when new messages arrive below a scrolled-up
// list (the live anchor), and keeps the row nearest the middle still while deleted rows shrink away
// (the recall anchor).
//
// It decides; the list on screen measures and moves. Everything it needs from the list goes through
// ListLayout, so the rules are tested without a display.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/message_list/message_rows.h"
#include "app/records/chat_message.h"

namespace plimo::message_list {

// A row's box on screen, in window coordinates (y grows downwards).
struct RowBoxY {
  double top = 0;
  double bottom = 0;
  double centre() const { return (top + bottom) / 2; }
};

// What the live anchor asks the list to restore once the new rows are laid out.
struct AnchorKeep {
  int64_t messageId = 0;
  int addedRows = 0;
  int moveSerial = 0;
  int itemCount = 0;
  int itemIndex = 0;  // the anchor row's item index in the new list
  double top = 0;     // where the anchor row's top is now
};

class ListLayout {
 public:
  virtual ~ListLayout() = default;

  // The ids of the messages whose rows intersect the visible area, in the list's order.
  virtual std::vector<int64_t> visibleIds() const = 0;
  // The segment of a message that is on screen (0 for a message that is not cut).
  virtual int visibleSegment(int64_t messageId) const = 0;
  // The segment that stands for a message when its place is kept.
  virtual int anchorSegment(int64_t messageId) const = 0;
  // The box of a row that is attached and laid out, else none.
  virtual std::optional<RowBoxY> boxOf(int64_t messageId, int seg) const = 0;
  // The scroll view's box.
  virtual RowBoxY viewBox() const = 0;
  virtual bool atNewestEnd() const = 0;
  // Increased by every reveal (jump) of the list; a reveal invalidates anchors taken before it.
  virtual int moveSerial() const = 0;
  // Reveals in progress.
  virtual int headDepth() const = 0;

  // Moves the scroll offset to `offset` without a scroll notification.
  virtual void setOffsetQuietly(double offset) = 0;
  // Makes the list apply its content dimensions again (a correction by 0), so pending corrections
  // run in the same layout.
  virtual void reapplyDimensions() = 0;
  // Restores the anchor row's top after the new rows are laid out, unless another reveal started
  // meanwhile; `done` runs in either case (also on failure).
  virtual void keepAnchor(const AnchorKeep& keep, std::function<void()> done) = 0;
};

// (message id, segment) of the origin row.
struct ListOrigin {
  int64_t messageId = 0;
  int seg = 0;
  friend bool operator==(const ListOrigin&, const ListOrigin&) = default;
};

// A long message cut into another number of segments: its segments before and after.
struct MovedSegments {
  Segments before;
  Segments after;
};
using MovedSegmentsMap = std::map<int64_t, MovedSegments>;

// One change of the chat's history as place keeping sees it.
struct HistoryChange {
  const std::vector<ChatMessage>* history = nullptr;  // the new history (never null)
  const std::vector<ChatMessage>* shown = nullptr;    // the history of the last build (never null)
  std::set<int64_t> vanishing;                        // message ids of this chat that vanish
  bool opening = false;                               // the chat is still being opened
  bool loadingNewer = false;
  bool hasNewer = false;
  bool typing = false;                                // the typing row shows
};

class PlaceKeeper {
 public:
  // `rows` and `layout` outlive the keeper. `shown` is the text each row shows.
  PlaceKeeper(MessageRows& rows, ListLayout& layout, ShownText shown = {});

  const std::optional<ListOrigin>& origin() const { return _origin; }
  int originGeneration() const { return _originGeneration; }
  std::optional<int64_t> recallAnchor() const { return _recallAnchor; }
  bool keepingLiveAnchor() const { return _keepingLiveAnchor; }

  // Opening and jumps: the row becomes the origin and the list starts from it.
  void setOrigin(ListOrigin origin);
  // Drops the origin; the list starts at its newest end.
  void resetOrigin();

  // The upkeep after every change of the history, in order: the origin, the recall anchor, the live
  // anchor. `onKept` runs when a live anchor keep completes.
  void changed(const HistoryChange& change, std::function<void()> onKept = {});

  // After the frame in which no row of the chat vanishes any more: the recall anchor goes.
  void vanishingEnded() { _recallAnchor.reset(); }

  // A row changed height after its first layout: `loss` = height before − height after.
  void rowHeightChanged(const std::vector<ChatMessage>& history, int64_t firstMessageId, int seg, double loss);
  // The pending correction, reset to 0 (read by the scroll physics when it applies dimensions).
  double takeRecallCorrection();

  // Long messages of both histories that are cut into another number of segments and of which a
  // segment kept its text and start at another index.
  MovedSegmentsMap renumberedSegments(const std::vector<ChatMessage>& history, const std::vector<ChatMessage>& shown);

  // Moves the origin to a settled visible row of `rows` (built from `history`) whose message does not
  // vanish, or drops it (only when no moved segments are given).
  void retarget(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                const std::set<int64_t>& vanishing, const MovedSegmentsMap* moved = nullptr);

 private:
  // `message` is an element of `history`.
  icu::UnicodeString _shownText(const std::vector<ChatMessage>& history, const ChatMessage& message) const;
  void _upkeepOrigin(const HistoryChange& change);
  void _rememberRecallAnchor(const HistoryChange& change);
  void _keepLiveAnchor(const HistoryChange& change, std::function<void()> onKept);

  MessageRows& _rows;
  ListLayout& _layout;
  ShownText _shown;
  std::optional<ListOrigin> _origin;
  int _originGeneration = 0;
  std::optional<int64_t> _recallAnchor;
  int _recallGeneration = 0;
  double _recallCorrection = 0;
  bool _keepingLiveAnchor = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The scroll position the recall physics keeps: the inherited position minus the correction,
// clamped into the extents when the inherited position lies within them.
double recallPosition(double inherited, double correction, double minExtent, double maxExtent);

}  // namespace plimo::message_list
