// Chat rows and read state: the row list, the chat map, the read marks of every chat, the change
// clock that lets a chat-list refresh keep later local edits, and the hand-over of changed rows to the
// device message store.

#include "app/state/chats/chats_state.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/records/account.h"
#include "app/records/chat_id.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"

namespace plimo {

ChatsState::ChatsState(StateLife& life, AreaNotifier& core, ChatsLinks& links)
    : _life(life), _core(core), _links(links) {}

app_state::ChatBots& ChatsState::bots() {
  // The map is replaced whole at sign-out; binding on each use keeps the new map tied to the set.
  _bots.bind(&_links.personChats());
  return _bots;
}

// ---- Rows --------------------------------------------------------------------------------------------

void ChatsState::setChats(std::vector<ChatSummary> rows) {
  _rows = std::move(rows);
  _links.dropMemos();
}

std::optional<BotInfo> ChatsState::savedChat() const {
  const Account* user = _links.user();
  if (!user) return std::nullopt;
  const int64_t own = user->id;
  if (const BotInfo* kept = _bots.find(own)) return *kept;
  return BotInfo::saved(own);
}

int64_t ChatsState::totalUnread() const { return _unread.total(); }

std::optional<int64_t> ChatsState::editedAt(int64_t chatId) const {
  auto found = _editedAt.find(chatId);
  if (found == _editedAt.end()) return std::nullopt;
  return found->second;
}

std::optional<int64_t> ChatsState::removedAt(int64_t chatId) const {
  auto found = _removedAt.find(chatId);
  if (found == _removedAt.end()) return std::nullopt;
  return found->second;
}

// ---- Change marks ------------------------------------------------------------------------------------

void ChatsState::_summaryChanged(int64_t chatId) {
  _links.dropMemos();
  // Rows being restored from the store are what it already holds: writing them back is wasted work.
  if (!_links.copies().storeRecorder().loading()) _changedRows.insert(chatId);
}

void ChatsState::_chatEdited(int64_t chatId) {
  _summaryChanged(chatId);
  // A chat seen again is no longer gone nor being left: those marks are dropped here once groups
  // keep them.
  _removedAt.erase(chatId);
  _editedAt[chatId] = ++_changeClock;
  // Seen again: no longer gone, no longer being left.
  _links.chatSeen(chatId);
}

void ChatsState::_chatRemoved(int64_t chatId) {
  // A voice chat running in this chat ends here once voice chats exist.
  _links.dropMemos();
  _links.chatRemoved(chatId);
  _editedAt.erase(chatId);
  _removedAt[chatId] = ++_changeClock;
}

// ---- Read marks --------------------------------------------------------------------------------------

void ChatsState::_sawReads(int64_t chatId, const ReadState& reads) {
  _summaryChanged(chatId);
  _links.copies().scheduleCacheWrite();
  // Frames may arrive out of order: a mark never goes back.
  int64_t& readId = _readIds[chatId];
  if (reads.readId > readId) readId = reads.readId;
  const Account* user = _links.user();
  const bool groupMarksShown = user && user->features.groupFiles && _readReceiptsOn;
  if (!isGroupChat(chatId) || groupMarksShown) {
    int64_t& botReadId = _botReadIds[chatId];
    if (reads.botReadId > botReadId) botReadId = reads.botReadId;
  } else {
    _botReadIds[chatId] = 0;
  }
  // The count is the server's latest word, lower or higher.
  _unread.set(chatId, reads.unread);
  _unreadShown.emit(totalUnread());
  _links.showBadge();
}

// ---- Rows for messages ---------------------------------------------------------------------------------

void ChatsState::_summarise(const ChatMessage& message, bool isNew) {
  const int64_t chatId = message.botId;
  if (_isSaved(chatId)) {
    _links.savedChanged();
    _summaryChanged(chatId);
    SavedInfo info = _savedInfo.value_or(SavedInfo{});
    // Counted locally only when newer than what the last loaded summary already counts.
    if (isNew && !message.pending && message.id > _links.savedNewestId()) {
      ++info.count;
      info.bytes += message.file ? message.file->size : 0;
    }
    const std::optional<ChatMessage>& last = info.lastMessage;
    if (!last || last->pending || message.pending || message.id >= last->id) info.lastMessage = message;
    _savedInfo = std::move(info);
    _life.changed(_core);
    return;
  }
  _chatEdited(chatId);
  // Found wherever it stands: raising it only notes the move, so a burst of messages does not
  // shift the whole list once per message.
  ChatSummary* row = _rows.find(chatId);
  if (!row) {
    // A chat the map does not know, or knows only in part, comes in whole with the chat list read
    // again. A text restored at start is this device's own: its chat needs no list for it.
    const BotInfo* profile = _bots.find(chatId);
    if (profile) {
      _rows.insert(_rows.begin(), ChatSummary{.info = *profile, .lastMessage = message});
      if (profile->isPerson && profile->person && profile->person->partial) _links.refreshSoon();
    } else if (!_links.restoredText(message)) {
      _links.refreshSoon();
    }
    _life.changed(_core);
    return;
  }
  // An older message never replaces a newer one; a staged copy always shows.
  if (row->lastMessage && !message.pending && message.id < row->lastMessage->id) {
    _life.changed(_core);
    return;
  }
  row->lastMessage = message;
  if (isNew) _rows.raise(chatId);
  _life.changed(_core);
}

// ---- Homes ----------------------------------------------------------------------------------------------

bool ChatsState::differenceOwns(const std::string& origin, int64_t chat) const {
  if (isGroupChat(chat)) return origin.empty();
  auto home = _homes.find(chat);
  const bool listed = _rows.find(chat) != nullptr;
  if (home == _homes.end() && !listed) return true;
  return (home == _homes.end() ? std::string() : home->second) == origin;
}

// ---- Hand-over to the device message store ------------------------------------------------------------

bool ChatsState::_keptForStore(const ChatMessage& message) const {
  return !message.pending && !_links.windowsState().isDeleted(message.botId, message.id) &&
         !_links.windowsState().vanishing().contains({message.botId, message.id});
}

std::optional<ChatMessage> ChatsState::_storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const {
  if (last && _keptForStore(*last)) return last;
  auto window = _history.find(chatId);
  if (window == _history.end()) return std::nullopt;
  for (auto it = window->second.rbegin(); it != window->second.rend(); ++it) {
    if (_keptForStore(*it)) return *it;
  }
  return std::nullopt;
}

ReadState ChatsState::_storedReads(int64_t chatId) const {
  auto mark = [chatId](const std::map<int64_t, int64_t>& marks) {
    auto found = marks.find(chatId);
    return found == marks.end() ? int64_t(0) : found->second;
  };
  return ReadState{mark(_readIds), mark(_botReadIds), mark(_unread)};
}

void ChatsState::_recordSummaries() {
  if (_homesChanged) {
    _links.copies().storeRecorder().homes(_homes);
    _homesChanged = false;
  }
  for (int64_t chatId : _changedRows) {
    ChatSummary stored;
    if (_isSaved(chatId)) {
      stored.info = *savedChat();
      if (_savedInfo) stored.lastMessage = _savedInfo->lastMessage;
    } else {
      const ChatSummary* row = _rowOf(chatId);
      if (!row) continue;
      stored.info = row->info;
      stored.lastMessage = _storableLast(chatId, row->lastMessage);
      stored.read = _storedReads(chatId);
      stored.clearedAt = row->clearedAt;
    }
    // No home: the recorder writes rows only for chats it already stores with theirs.
    _links.copies().storeRecorder().chatRow(chatId, storeSortDate(stored), stored.toJson());
  }
  _changedRows.clear();
}

// ---- Sign-out ----------------------------------------------------------------------------------------

void ChatsState::dropChangedRows() {
  _changedRows.clear();
  _homesChanged = false;
}

void ChatsState::forgetAll() {
  _rows = ChatRows();
  _history.clear();
  _noOlder.clear();
  _homes.clear();
  _bots = app_state::ChatBots();
  _readIds.clear();
  _botReadIds.clear();
  _unread = UnreadCounts();
  _changedRows.clear();
  _savedInfo.reset();
  _homesChanged = false;
  _changeClock = 0;
  _editedAt.clear();
  _removedAt.clear();
  _readReceiptsOn = true;
}

void ChatsState::_setHome(int64_t chat, const std::string& origin) {
  auto found = _homes.find(chat);
  if (found != _homes.end() && found->second == origin) return;
  _homes[chat] = origin;
  _homesChanged = true;
  _links.copies().scheduleCacheWrite();
}

bool ChatsState::_isSaved(int64_t chat) const {
  const Account* user = _links.user();
  return user && user->id == chat;
}

}  // namespace plimo
