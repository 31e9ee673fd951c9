/*
 * Turns a chat's history into list rows and answers questions about them by index, key or message
 * id. MessageRows::build groups the messages, gives each group its id and splits a long single
 * text into segment rows. A row refers to its messages by position, so rows must be used with the
 * history they were built from. Rows run oldest first while list items run newest first, and
 * ListItems converts between the two. Album ids are remembered between builds, so a group's id can
 * depend on earlier calls.
 */
#include "app/message_list/message_rows.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "app/choices/choice_logic.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"

namespace plimo::message_list {

namespace {

// An empty album id counts as no album, so neighbouring messages that carry one stay separate
// bubbles.
bool hasAlbum(const ChatMessage& m) { return m.album && !m.album->empty(); }

// Whether the row draws history[index]'s choice as cards (the bubble's rule for its last message).
bool choiceDrawnAt(const std::vector<ChatMessage>& history, size_t index) {
  // Every row build asks for every message: only a message with a choice looks at what came after it.
  if (!history[index].choice) return false;
  const std::span<const ChatMessage> later(history.begin() + static_cast<std::ptrdiff_t>(index) + 1, history.end());
  // A later message from the user counts as an answer whatever it says; choiceDisplay also gets
  // the later messages themselves to decide what is still drawn. For the newest message the span
  // is empty and nothing is answered.
  const bool answeredLater = std::any_of(later.begin(), later.end(), [](const ChatMessage& l) { return !l.fromBot; });
  return choices::choiceDisplay(history[index], answeredLater, later).choice.has_value();
}

}  // namespace

icu::UnicodeString rowShownText(const std::vector<ChatMessage>& history, size_t index) {
  const ChatMessage& m = history.at(index);
  if (!choiceDrawnAt(history, index)) return kit::toUnicode(m.text);
  // choiceDrawnAt is true only for a message that has a choice, which makes this dereference
  // valid.
  return kit::toUnicode(choices::choiceVisibleText(m.text, *m.choice));
}

std::vector<Group> groupMessages(const std::vector<ChatMessage>& history) {
  std::vector<Group> groups;
  for (size_t i = 0; i < history.size(); ++i) {
    const ChatMessage& m = history[i];
    if (!groups.empty() && hasAlbum(m)) {
      const ChatMessage& first = history[groups.back().begin];
      // Only the last group can grow, so a message in between splits an album: albums A, A, none,
      // A give the groups [0,2), [2,3) and [3,4).
      if (first.album == m.album && first.fromBot == m.fromBot) {
        groups.back().end = i + 1;
        continue;
      }
    }
    groups.push_back(Group{i, i + 1});
  }
  return groups;
}

bool isCut(const std::vector<ChatMessage>& history, const Group& group, const icu::UnicodeString& shownText) {
  if (group.size() != 1) return false;
  const ChatMessage& m = history[group.begin];
  return !m.file && !m.card && shownText.length() > kSegmentMax;
}

int64_t MessageRows::rowId(const std::vector<ChatMessage>& history, const Group& group,
                           const std::vector<ChatMessage>& known) {
  const ChatMessage& first = history[group.begin];
  if (!hasAlbum(first)) return first.id;
  const auto key = std::make_pair(*first.album, first.fromBot);
  // The first sighting fixes the album's id; try_emplace returns the stored one on later calls.
  const int64_t album = _albumRowIds.try_emplace(key, first.id).first->second;
  // The identifying message need not come first: when older history puts message 9 before an album
  // known as 10, the row stays 10.
  for (size_t i = group.begin; i < group.end; ++i) {
    if (history[i].id == album) return album;
  }
  const auto holds = [album](const ChatMessage& m) { return m.id == album; };
  // The identifying message still exists but sits in another group, so this is a split-off part of
  // the album. It takes its own first id, or two rows would share one key.
  if (std::any_of(known.begin(), known.end(), holds)) return first.id;
  // The identifying message is gone: the album keeps that id while its new first message is the
  // first of the album after it.
  for (const ChatMessage& m : known) {
    // With an album known as 10 and message 10 deleted, the group starting at 11 matches here and
    // keeps 10. Another part starting at 14 finds 11 first and answers 14, so the old id goes to
    // one group only.
    if (m.album == first.album && m.fromBot == first.fromBot && m.id > album) {
      return m.id == first.id ? album : first.id;
    }
  }
  return first.id;
}

std::vector<MessageRow> MessageRows::build(const std::vector<ChatMessage>& history, const ShownText& shown,
                                           const std::vector<ChatMessage>* known) {
  std::vector<MessageRow> rows;
  for (const Group& group : groupMessages(history)) {
    const int64_t id = rowId(history, group, known ? *known : history);
    if (group.size() == 1) {
      const ChatMessage& m = history[group.begin];
      const icu::UnicodeString text = shown ? shown(m) : rowShownText(history, group.begin);
      if (isCut(history, group, text)) {
        const Segments segments = segmentsOf(m, text);
        const int count = static_cast<int>(segments->size());
        // A message cut in three gives three rows with the same group and id, told apart by seg 0,
        // 1 and 2.
        for (int seg = 0; seg < count; ++seg) rows.push_back(MessageRow{group, id, seg, count});
        continue;
      }
    }
    rows.push_back(MessageRow{group, id, 0, 1});
  }
  return rows;
}

std::string rowKey(int64_t rowId, int seg) { return "group:" + std::to_string(rowId) + ":" + std::to_string(seg); }

std::string rowKey(const MessageRow& row) { return rowKey(row.rowId, row.seg); }

std::optional<int> ListItems::rowOfItem(int item) const {
  // The inverse of itemOfRow. With 3 rows and the typing row, item 0 gives 3 and item 4 gives -1,
  // both none, while items 1 to 3 give rows 2, 1 and 0.
  const int row = rows - 1 - item + (typing ? 1 : 0);
  if (row < 0 || row >= rows) return std::nullopt;
  return row;
}

std::optional<int> findChildIndex(const std::vector<MessageRow>& rows, const ListItems& items, const std::string& key) {
  constexpr std::string_view kPrefix = "group:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const char* cursor = key.data() + kPrefix.size();
  const char* end = key.data() + key.size();
  int64_t rowId = 0;
  int seg = 0;
  auto id = std::from_chars(cursor, end, rowId);
  // The id must be followed by a colon, so "group:12" is refused here.
  if (id.ec != std::errc() || id.ptr == end || *id.ptr != ':') return std::nullopt;
  auto segment = std::from_chars(id.ptr + 1, end, seg);
  // The segment must use up the rest of the key: "group:12:0x" is refused.
  if (segment.ec != std::errc() || segment.ptr != end) return std::nullopt;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].rowId == rowId && rows[r].seg == seg) return items.itemOfRow(static_cast<int>(r));
  }
  return std::nullopt;
}

std::string keyAt(const std::vector<MessageRow>& rows, const ListItems& items, int item) {
  // The typing row and the edge are answered first because rowOfItem has no row for them, and the
  // dereference below needs one. `item` must lie between 0 and count() - 1.
  if (items.typing && item == 0) return kTypingKey;
  if (item == items.edgeItem()) return kEdgeKey;
  return rowKey(rows.at(*items.rowOfItem(item)));
}

std::optional<size_t> rowHolding(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                                 int64_t messageId, int seg) {
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].seg != seg) continue;
    // Every message of the group is compared, so any picture of an album finds the album's row.
    for (size_t i = rows[r].group.begin; i < rows[r].group.end; ++i) {
      if (history[i].id == messageId) return r;
    }
  }
  return std::nullopt;
}

std::optional<size_t> unreadDividerRow(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows,
                                       std::optional<int64_t> openReadId, std::optional<bool> reachedOldest) {
  if (!openReadId) return std::nullopt;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].seg != 0) continue;
    for (size_t i = rows[r].group.begin; i < rows[r].group.end; ++i) {
      if (history[i].fromBot && history[i].id > *openReadId) {
        // The unread run may begin further back in history that is not loaded, so the search ends
        // without a divider instead of trying a later row. An unset `reachedOldest` does not equal
        // false and lets the divider stand.
        if (r == 0 && reachedOldest == false) return std::nullopt;
        return r;
      }
    }
  }
  return std::nullopt;
}

bool avatarBeside(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows, size_t index) {
  const MessageRow& row = rows.at(index);
  // Past this check the next row belongs to another group, since build puts the segments of one
  // message side by side.
  if (row.seg != row.segCount - 1) return false;
  if (index + 1 >= rows.size()) return true;
  const ChatMessage& mine = history[row.group.begin];
  const ChatMessage& next = history[rows[index + 1].group.begin];
  // A next group without a sender ends the run too, as does a missing sender on this row below.
  if (!next.fromBot || !next.from) return true;
  return !mine.from || mine.from->id != next.from->id;
}

std::string historyEdgeText(bool olderNeedsNetwork, std::optional<bool> reachedOldest) {
  if (olderNeedsNetwork) return std::string(tr("Cần kết nối mạng để xem tin cũ hơn"));
  // Unset counts as reached; only a known false leaves the edge blank.
  if (reachedOldest.value_or(true)) return std::string(tr("Đầu cuộc trò chuyện"));
  return "";
}

std::vector<int64_t> segmentedMessageIds(const std::vector<ChatMessage>& history, const std::vector<MessageRow>& rows) {
  std::vector<int64_t> ids;
  for (const MessageRow& row : rows) {
    // Taking segment 0 alone lists each cut message once.
    if (row.segCount > 1 && row.seg == 0) ids.push_back(history[row.group.begin].id);
  }
  return ids;
}

}  // namespace plimo::message_list
