// Chat rows and read state: the row list, the chat map, the read marks of every chat, the change
// clock that lets a chat-list refresh keep later local edits, and the hand-over of changed rows to the
// device message store.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/records/chat_id.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"

namespace plimo {

// ---- The chat map ----------------------------------------------------------------------------------

namespace app_state {

const BotInfo* ChatBots::find(int64_t chatId) const {
  auto found = _map.find(chatId);
  return found == _map.end() ? nullptr : &found->second;
}

void ChatBots::set(BotInfo profile) {
  if (profile.isPerson && _people) _people->insert(profile.id);
  const int64_t id = profile.id;
  _map.insert_or_assign(id, std::move(profile));
}

std::vector<int64_t> ChatBots::keys() const {
  std::vector<int64_t> ids;
  ids.reserve(_map.size());
  for (const auto& [id, profile] : _map) ids.push_back(id);
  return ids;
}

void ChatBots::clear() {
  _map.clear();
  if (_people) _people->clear();
}

}  // namespace app_state

app_state::ChatBots& AppState::bots() {
  // The area is replaced whole at sign-out; binding on each use keeps the new map tied to the set.
  _chats.bots.bind(&_api->session().people);
  return _chats.bots;
}

// ---- Rows --------------------------------------------------------------------------------------------

void AppState::setChats(std::vector<ChatSummary> rows) {
  _chats.chats = std::move(rows);
  _memos.clear();
}

const ChatSummary* AppState::_rowOf(int64_t chatId) const { return _chats.chats.find(chatId); }

std::optional<BotInfo> AppState::savedChat() const {
  if (!user()) return std::nullopt;
  const int64_t own = user()->id;
  if (const BotInfo* kept = _chats.bots.find(own)) return *kept;
  return BotInfo::saved(own);
}

int64_t AppState::totalUnread() const { return _chats.unread.total(); }

std::optional<int64_t> AppState::editedAt(int64_t chatId) const {
  auto found = _chats.editedAt.find(chatId);
  if (found == _chats.editedAt.end()) return std::nullopt;
  return found->second;
}

std::optional<int64_t> AppState::removedAt(int64_t chatId) const {
  auto found = _chats.removedAt.find(chatId);
  if (found == _chats.removedAt.end()) return std::nullopt;
  return found->second;
}

// ---- Change marks ------------------------------------------------------------------------------------

void AppState::_summaryChanged(int64_t chatId) {
  _memos.clear();
  // Rows being restored from the store are what it already holds: writing them back is wasted work.
  if (!_parts->deviceCopies->storeRecorder().loading()) _chats.changedRows.insert(chatId);
}

void AppState::_chatEdited(int64_t chatId) {
  _summaryChanged(chatId);
  // A chat seen again is no longer gone nor being left: those marks are dropped here once groups
  // keep them.
  _chats.removedAt.erase(chatId);
  _chats.editedAt[chatId] = ++_chats.changeClock;
  // Seen again: no longer gone, no longer being left.
  _parts->groupsState->chatSeen(chatId);
}

void AppState::_chatRemoved(int64_t chatId) {
  // A voice chat running in this chat ends here once voice chats exist.
  _memos.clear();
  _parts->groupsState->chatRemoved(chatId);
  _chats.editedAt.erase(chatId);
  _chats.removedAt[chatId] = ++_chats.changeClock;
}

// ---- Read marks --------------------------------------------------------------------------------------

void AppState::_sawReads(int64_t chatId, const ReadState& reads) {
  _summaryChanged(chatId);
  _parts->deviceCopies->scheduleCacheWrite();
  // Frames may arrive out of order: a mark never goes back.
  int64_t& readId = _chats.readIds[chatId];
  if (reads.readId > readId) readId = reads.readId;
  const bool groupMarksShown =
      user() && user()->features.groupFiles && _chats.readReceiptsOn;
  if (!isGroupChat(chatId) || groupMarksShown) {
    int64_t& botReadId = _chats.botReadIds[chatId];
    if (reads.botReadId > botReadId) botReadId = reads.botReadId;
  } else {
    _chats.botReadIds[chatId] = 0;
  }
  // The count is the server's latest word, lower or higher.
  _chats.unread.set(chatId, reads.unread);
  _unreadShown.emit(totalUnread());
  _parts->alertsState->showBadge();
}

// ---- Rows for messages ---------------------------------------------------------------------------------

void AppState::_summarise(const ChatMessage& message, bool isNew) {
  const int64_t chatId = message.botId;
  if (isSaved(chatId)) {
    _parts->peopleState->savedChanged();
    _summaryChanged(chatId);
    SavedInfo info = _chats.savedInfo.value_or(SavedInfo{});
    // Counted locally only when newer than what the last loaded summary already counts.
    if (isNew && !message.pending && message.id > _parts->peopleState->savedNewestId()) {
      ++info.count;
      info.bytes += message.file ? message.file->size : 0;
    }
    const std::optional<ChatMessage>& last = info.lastMessage;
    if (!last || last->pending || message.pending || message.id >= last->id) info.lastMessage = message;
    _chats.savedInfo = std::move(info);
    notifyListeners();
    return;
  }
  _chatEdited(chatId);
  // Found wherever it stands: raising it only notes the move, so a burst of messages does not
  // shift the whole list once per message.
  ChatSummary* row = _chats.chats.find(chatId);
  if (!row) {
    // A chat the map does not know, or knows only in part, comes in whole with the chat list read
    // again. A text restored at start is this device's own: its chat needs no list for it.
    const BotInfo* profile = _chats.bots.find(chatId);
    if (profile) {
      _chats.chats.insert(_chats.chats.begin(), ChatSummary{.info = *profile, .lastMessage = message});
      if (profile->isPerson && profile->person && profile->person->partial) _parts->refresher->refreshSoon(std::nullopt);
    } else if (!_parts->outbox->restoredText(message)) {
      _parts->refresher->refreshSoon(std::nullopt);
    }
    notifyListeners();
    return;
  }
  // An older message never replaces a newer one; a staged copy always shows.
  if (row->lastMessage && !message.pending && message.id < row->lastMessage->id) {
    notifyListeners();
    return;
  }
  row->lastMessage = message;
  if (isNew) _chats.chats.raise(chatId);
  notifyListeners();
}

// ---- Homes ----------------------------------------------------------------------------------------------

bool AppState::differenceOwns(const std::string& origin, int64_t chat) const {
  if (isGroupChat(chat)) return origin.empty();
  auto home = _chats.homes.find(chat);
  const bool listed = _chats.chats.find(chat) != nullptr;
  if (home == _chats.homes.end() && !listed) return true;
  return (home == _chats.homes.end() ? std::string() : home->second) == origin;
}

// ---- Hand-over to the device message store ------------------------------------------------------------

bool AppState::_keptForStore(const ChatMessage& message) const {
  return !message.pending && !_parts->historyState->isDeleted(message.botId, message.id) &&
         !_parts->historyState->vanishing().contains({message.botId, message.id});
}

std::optional<ChatMessage> AppState::_storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const {
  if (last && _keptForStore(*last)) return last;
  auto window = _chats.history.find(chatId);
  if (window == _chats.history.end()) return std::nullopt;
  for (auto it = window->second.rbegin(); it != window->second.rend(); ++it) {
    if (_keptForStore(*it)) return *it;
  }
  return std::nullopt;
}

ReadState AppState::_storedReads(int64_t chatId) const {
  auto mark = [chatId](const std::map<int64_t, int64_t>& marks) {
    auto found = marks.find(chatId);
    return found == marks.end() ? int64_t(0) : found->second;
  };
  return ReadState{mark(_chats.readIds), mark(_chats.botReadIds), mark(_chats.unread)};
}

void AppState::_recordSummaries() {
  if (_chats.homesChanged) {
    _parts->deviceCopies->storeRecorder().homes(_chats.homes);
    _chats.homesChanged = false;
  }
  for (int64_t chatId : _chats.changedRows) {
    ChatSummary stored;
    if (isSaved(chatId)) {
      stored.info = *savedChat();
      if (_chats.savedInfo) stored.lastMessage = _chats.savedInfo->lastMessage;
    } else {
      const ChatSummary* row = _rowOf(chatId);
      if (!row) continue;
      stored.info = row->info;
      stored.lastMessage = _storableLast(chatId, row->lastMessage);
      stored.read = _storedReads(chatId);
      stored.clearedAt = row->clearedAt;
    }
    // No home: the recorder writes rows only for chats it already stores with theirs.
    _parts->deviceCopies->storeRecorder().chatRow(chatId, storeSortDate(stored), stored.toJson());
  }
  _chats.changedRows.clear();
}

// ---- Sign-out ----------------------------------------------------------------------------------------

void AppState::_forgetChats() {
  bots().clear();
  _parts->homeSections->forgetAll();
  _parts->peopleState->forgetAll();
  _unreadShown.emit(0);
}

async::Task<void> AppState::_openQuietly(int64_t chat) {
  try {
    co_await _parts->historyState->openChat(chat, true);
  } catch (const std::exception&) {
    // The chat screen shows its own load failure and retry.
  }
}

}  // namespace plimo
