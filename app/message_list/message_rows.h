#pragma once

// The rows of the message list. Messages are grouped into bubbles (one message, or a run of
// consecutive messages of one album from one side), a group of one long text becomes one row per
// segment, and every row has an identity (row id and segment) that survives rebuilds, so the list
// keeps each row's widget and measured height while rows come and go around it.
//
// The list is laid out newest first: item 0 is the typing row while it shows, then the rows from the
// newest, and the topmost item is the history edge.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/message_list/segment_cache.h"
#include "app/records/chat_message.h"

namespace plimo::message_list {

// A run of history messages drawn as one bubble: history[begin, end).
struct Group {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  friend bool operator==(const Group&, const Group&) = default;
};

struct MessageRow {
  Group group;
  int64_t rowId = 0;
  int seg = 0;       // the segment this row draws, 0 when the message is not cut
  int segCount = 1;  // the segments of the row's message
  friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

// The text a row shows for a message (the message text, shortened where the row hides a part of
// it). Segments are cut from this text, never from another string.
using ShownText = std::function<icu::UnicodeString(const ChatMessage&)>;

// The text the row of history[index] shows when that message ends its row: the message text, or,
// when its choice is drawn as cards, the text without the option listing and the picked line (the
// cards show them). The choice is drawn as the row draws it: not when the user answered by writing
// and no option can be read from the answer. A long message is cut on this text, so every segment
// row, not only the last, shows a part of the same string.
icu::UnicodeString rowShownText(const std::vector<ChatMessage>& history, size_t index);

// Consecutive messages with the same non-empty album id and the same sender side share a group;
// every other message is a group of its own.
std::vector<Group> groupMessages(const std::vector<ChatMessage>& history);

// The rows of one chat screen. Album row ids are remembered for the screen's life, so an album keeps
// its row (and widget) when its first message is deleted.
class MessageRows {
 public:
  explicit MessageRows(SegmentCache& segments) : _segments(segments) {}

  // The rows of `history` in history order. `shown` is the text each row shows (rowShownText when
  // not given). `known` is the history the album rule looks for the album's identifying message in:
  // the history being built, unless a caller computes the rows of a history it has not shown yet.
  std::vector<MessageRow> build(const std::vector<ChatMessage>& history, const ShownText& shown = {},
                                const std::vector<ChatMessage>* known = nullptr);

  // The row id of a group: its first message's id, or the id that identifies its album.
  int64_t rowId(const std::vector<ChatMessage>& history, const Group& group,
                const std::vector<ChatMessage>& known);

  // The segments of a message as its row shows them.
  Segments segmentsOf(const ChatMessage& message, const icu::UnicodeString& shownText) {
    return _segments.segmentsFor(message.id, message.editDate, shownText);
  }

 private:
  SegmentCache& _segments;
  std::map<std::pair<std::string, bool>, int64_t> _albumRowIds;
};

// True when a group is cut into segment rows: one message, no file, no plan card, and a shown text
// longer than 4000 UTF-16 units.
bool isCut(const std::vector<ChatMessage>& history, const Group& group, const icu::UnicodeString& shownText);

// A row's key for the list: "group:<row id>:<seg>". The typing row and the history edge have keys
// of their own that no message row can take.
std::string rowKey(int64_t rowId, int seg);
std::string rowKey(const MessageRow& row);
inline constexpr const char* kTypingKey = "typing";
inline constexpr const char* kEdgeKey = "edge";

// Item numbering of the list: n rows, t = 1 while the typing row shows.
struct ListItems {
  int rows = 0;
  bool typing = false;

  int count() const { return rows + (typing ? 1 : 0) + 1; }
  int itemOfRow(int row) const { return rows - 1 - row + (typing ? 1 : 0); }
  int edgeItem() const { return count() - 1; }
  // The row at an item, or none for the typing row and the history edge.
  std::optional<int> rowOfItem(int item) const;
};

// The item index of the row that carries `key` now, or none: only "group" keys are answered.
std::optional<int> findChildIndex(const std::vector<MessageRow>& rows, const ListItems& items, const std::string& key);
// The key at an item index.
std::string keyAt(const std::vector<MessageRow>& rows, const ListItems& items, int item);

// The index of the row that holds `messageId` with segment `seg`, or none.
std::optional<size_t> rowHolding(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                                 int64_t messageId, int seg);

// The row above which the unread divider stands: the first unsegmented-or-first-segment row whose
// group holds an incoming message newer than `openReadId`. None without `openReadId`, and none when
// that row is the oldest loaded one while older history is known to exist.
std::optional<size_t> unreadDividerRow(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                                       std::optional<int64_t> openReadId, std::optional<bool> reachedOldest);

// Whether the sender avatar of an incoming group row stands beside row `index`: on the last segment
// of its message, when the next group is missing, own, or from another sender. So it stands once, at
// the bottom of each run of rows from one sender.
bool avatarBeside(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows, size_t index);

// The text of the history edge at the top of the list: "Cần kết nối mạng để xem tin cũ hơn" while
// older history needs a connection, "Đầu cuộc trò chuyện" when the oldest message is loaded (or not
// known to be missing), else nothing.
std::string historyEdgeText(bool olderNeedsNetwork, std::optional<bool> reachedOldest);

// The message ids whose segment rows are still in the list (the cached segment views of every other
// message can go).
std::vector<int64_t> segmentedMessageIds(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows);

}  // namespace plimo::message_list
