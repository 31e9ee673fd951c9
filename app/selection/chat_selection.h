#pragma once

// The chat screen's side of selecting: what a row of the last build stands for, taps and Shift+click
// ranges, entering from a message's menu, Ctrl+A, and the range of a drag over the rows. Rows are
// found again by the identity of their first message and segment, so rows that arrive above an anchor
// (older history loaded while dragging) never move it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/message_list/message_rows.h"
#include "app/records/chat_message.h"
#include "app/records/delete_outcome.h"
#include "app/selection/message_selection.h"

namespace plimo::selection {

// The rows of the screen's last build and the copy of the history they were built from.
struct ShownRows {
  std::vector<ChatMessage> history;
  std::vector<message_list::MessageRow> rows;
  // A chat with a bot (not a group, a person or the saved-messages chat): its own "/start" rows count
  // for nothing; `botUsername` is the bot's user name there.
  bool botChat = false;
  std::optional<std::string> botUsername;
};

class ChatSelection {
 public:
  struct Hooks {
    // Shows "Chỉ chọn được tối đa 100 tin mỗi lần.".
    std::function<void()> capNotice;
    // A pointer still held over the list drags a range from this row (the drag area's begin).
    std::function<void(size_t row)> beginDrag;
  };
  explicit ChatSelection(Hooks hooks) : _hooks(std::move(hooks)) {}

  MessageSelection& selection() { return _selection; }
  const MessageSelection& selection() const { return _selection; }

  // Called at every build of the list.
  void setShown(ShownRows shown) { _shown = std::move(shown); }
  const ShownRows& shown() const { return _shown; }

  // The ids the row stands for: the whole album (every shown message of it, in history order) when
  // its first message is of one, else the messages of its group. Empty for a row that does not exist.
  std::vector<int64_t> rowUnit(size_t row) const;
  // The user's own "/start" of a bot chat, alone in its row.
  bool isStartRow(size_t row) const;
  // The first row whose first message is `firstId` and whose segment is `seg`.
  std::optional<size_t> rowIndex(int64_t firstId, int seg) const;
  // `base`, then the unit of every row from `from` to `to` (either way round), start rows left out.
  std::vector<std::vector<int64_t>> rangeUnits(const std::set<int64_t>& base, size_t from, size_t to) const;

  // The "Chọn" entry of a message's menu: the row's ids and identity.
  void enterSelection(const std::vector<int64_t>& ids, int64_t firstId, int seg);
  // A tap on a row while selecting; `shift`: Shift is held on the keyboard.
  void tapRow(int64_t firstId, int seg, const std::vector<int64_t>& ids, bool shift);
  // Ctrl+A: every shown message, newest first, albums whole, start rows left out, up to the cap (the
  // newest units that fit, with no notice); the anchor stays.
  void selectAll();

  // A drag over the rows started: the selection now is its base, kept whatever the drag does.
  void dragStart();
  // The drag reaches `row` from `anchorRow` (indices into the rows of the build when the drag
  // started); the anchor is then held by identity.
  void dragRange(size_t anchorRow, size_t row);

  // Messages of `chat` went from this device (the app state's deletions): deleted ids leave the
  // selection; a history cleared up to a message ends selection mode. Other chats' are ignored.
  void messagesGone(int64_t chat, const DeletedMessages& gone);

  // The selected messages of `history`, in its order.
  std::vector<ChatMessage> selectedIn(const std::vector<ChatMessage>& history) const;

 private:
  void _cap() {
    if (_hooks.capNotice) _hooks.capNotice();
  }

  Hooks _hooks;
  MessageSelection _selection;
  ShownRows _shown;
  // The drag's base selection, its anchor row by identity, and whether it showed the cap notice.
  std::set<int64_t> _dragBase;
  std::optional<std::pair<int64_t, int>> _dragAnchor;
  bool _capShown = false;
};

}  // namespace plimo::selection
