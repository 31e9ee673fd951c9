/*
 * Turns rows of the last build into units of message ids and hands those to the selection model,
 * whose false result means the cap was hit. Taps pass their ids in, while Shift ranges, drags and
 * select-all build units through rowUnit and leave out rows that isStartRow accepts. Row indices
 * count into the rows given by setShown, so they go stale at the next build. A drag needs
 * dragStart before its dragRange calls.
 */
#include "app/selection/chat_selection.h"

namespace plimo::selection {

std::vector<int64_t> ChatSelection::rowUnit(size_t row) const {
  std::vector<int64_t> unit;
  if (row >= _shown.rows.size()) return unit;
  const message_list::Group& group = _shown.rows[row].group;
  const ChatMessage& first = _shown.history[group.begin];
  if (first.album && !first.album->empty()) {
    // The whole history is scanned, not just this group, so rows holding parts of one album each
    // stand for all of it.
    for (const ChatMessage& message : _shown.history) {
      if (message.album == first.album) unit.push_back(message.id);
    }
    return unit;
  }
  for (size_t i = group.begin; i < group.end; ++i) unit.push_back(_shown.history[i].id);
  return unit;
}

bool ChatSelection::isStartRow(size_t row) const {
  if (!_shown.botChat || row >= _shown.rows.size()) return false;
  const message_list::Group& group = _shown.rows[row].group;
  // A "/start" grouped with other messages counts like any row, since leaving it out would drop
  // the others too.
  if (group.size() != 1) return false;
  std::optional<std::string_view> username;
  if (_shown.botUsername) username = *_shown.botUsername;
  return isStartMark(_shown.history[group.begin], false, username);
}

std::optional<size_t> ChatSelection::rowIndex(int64_t firstId, int seg) const {
  for (size_t i = 0; i < _shown.rows.size(); ++i) {
    const message_list::MessageRow& row = _shown.rows[i];
    if (row.seg == seg && _shown.history[row.group.begin].id == firstId) return i;
  }
  return std::nullopt;
}

std::vector<std::vector<int64_t>> ChatSelection::rangeUnits(const std::set<int64_t>& base, size_t from,
                                                            size_t to) const {
  std::vector<std::vector<int64_t>> units{std::vector<int64_t>(base.begin(), base.end())};
  // The end is tested after the push, so both ends are included and either direction works: from 5
  // to 3 visits 5, 4, 3. Both must be existing rows, which the callers check.
  for (size_t row = from;; row = row < to ? row + 1 : row - 1) {
    if (!isStartRow(row)) units.push_back(rowUnit(row));
    if (row == to) break;
  }
  return units;
}

void ChatSelection::enterSelection(const std::vector<int64_t>& ids, int64_t firstId, int seg) {
  // When the ids do not fit, neither the anchor nor a drag is set up.
  if (!_selection.enter(ids)) {
    _cap();
    return;
  }
  const std::optional<size_t> row = rowIndex(firstId, seg);
  _selection.setAnchor(row);
  if (row && _hooks.beginDrag) _hooks.beginDrag(*row);
}

void ChatSelection::tapRow(int64_t firstId, int seg, const std::vector<int64_t>& ids, bool shift) {
  const std::optional<size_t> row = rowIndex(firstId, seg);
  const std::optional<size_t> anchor = _selection.anchor();
  // Without a usable anchor a Shift tap falls through to a plain toggle. The current ids are the
  // base of the range, so Shift+click adds to the selection rather than replacing it.
  if (shift && anchor && row && *anchor < _shown.rows.size()) {
    if (!_selection.setRange(rangeUnits(_selection.ids(), *anchor, *row))) _cap();
    // The anchor stays where it was, unless the range left selection mode (nothing selected).
    if (_selection.active()) _selection.setAnchor(anchor);
    return;
  }
  if (_selection.toggle(ids)) {
    _selection.setAnchor(row);
  } else {
    _cap();
  }
}

void ChatSelection::selectAll() {
  std::vector<std::vector<int64_t>> units;
  // Testing before the decrement keeps the unsigned index from wrapping: three rows visit 2, 1, 0,
  // and an empty list visits none.
  for (size_t row = _shown.rows.size(); row-- > 0;) {
    if (!isStartRow(row)) units.push_back(rowUnit(row));
  }
  const std::optional<size_t> anchor = _selection.anchor();
  // Only the newest units that fit are taken, without a notice: the user asked for "all".
  _selection.setRange(units);
  if (_selection.active()) _selection.setAnchor(anchor);
}

void ChatSelection::dragStart() {
  // Each dragRange rebuilds from this copy, so moving back toward the anchor drops the rows the
  // drag had added.
  _dragBase = _selection.ids();
  _dragAnchor.reset();
  _capShown = false;
}

void ChatSelection::dragRange(size_t anchorRow, size_t row) {
  size_t anchor = 0;
  if (!_dragAnchor) {
    if (anchorRow >= _shown.rows.size()) return;
    anchor = anchorRow;
    const message_list::MessageRow& shown = _shown.rows[anchor];
    // From the second call on, `anchorRow` is ignored and the row is looked up by this identity.
    // If 20 older rows arrive above row 5, the anchor is found at 25.
    _dragAnchor = std::pair{_shown.history[shown.group.begin].id, shown.seg};
  } else {
    const std::optional<size_t> found = rowIndex(_dragAnchor->first, _dragAnchor->second);
    if (!found) return;
    anchor = *found;
  }
  if (row >= _shown.rows.size()) return;
  _selection.setAnchor(anchor);
  const bool fitted = _selection.setRange(rangeUnits(_dragBase, anchor, row));
  // Pointer moves can overflow the cap again and again, but one drag shows one notice.
  if (!fitted && !_capShown) {
    _capShown = true;
    _cap();
  }
}

void ChatSelection::messagesGone(int64_t chat, const DeletedMessages& gone) {
  if (gone.chat != chat) return;
  if (gone.upTo) {
    _selection.exit();
    return;
  }
  _selection.removeIds(gone.ids);
}

std::vector<ChatMessage> ChatSelection::selectedIn(const std::vector<ChatMessage>& history) const {
  std::vector<ChatMessage> picked;
  for (const ChatMessage& message : history) {
    if (_selection.selected(message.id)) picked.push_back(message);
  }
  return picked;
}

}  // namespace plimo::selection
