// Difference apply: one origin's change set since its keeper's mark, merged into the chat rows, the
// loaded windows, the device message store and the pin bars. Only chats the origin owns are touched,
// so a further server can never rewrite a chat homed elsewhere, and never a group.
//
// The steps run in a fixed order: rows first (a message that follows may need its row), clearings once
// every row is in, then messages, deletions, removed groups, the store side of too-long chats, saved
// messages, and last the waits (reloads and pin bars), during which live frames may see a partly
// applied set.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_id.h"
#include "app/records/instant.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/pins/pins_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/state/voice_chat/voice_chat_state.h"

namespace plimo {

bool AppState::_newerHere(const std::string& origin, int64_t chat) const {
  auto edited = _chats.editedAt.find(chat);
  if (edited == _chats.editedAt.end()) return false;
  // Without a base nothing was asked before a local edit: the answer is the newer word.
  auto base = _differenceBase.find(origin);
  const int64_t since = base == _differenceBase.end() ? _chats.changeClock : base->second;
  return edited->second > since;
}

bool AppState::_applyDifferenceRow(const std::string& origin, const ChatSummary& row) {
  const int64_t chat = row.info.id;
  _setHome(chat, origin);
  _chats.homesChanged = true;
  _deviceCopies->scheduleCacheWrite();
  auto current = std::find_if(_chats.chats.begin(), _chats.chats.end(),
                              [chat](const ChatSummary& r) { return r.info.id == chat; });
  const bool listed = current != _chats.chats.end();
  const bool newerHere = _newerHere(origin, chat);
  const std::optional<ChatMessage> localLast = listed ? current->lastMessage : std::nullopt;
  bots().set(row.info);

  bool clearedHere = false;
  if (row.lastMessage || row.clearedAt) {
    std::optional<ChatMessage> last = row.lastMessage;
    if (newerHere && localLast) {
      const ChatMessage& mine = *localLast;
      // An edit made here after the request may be newer than the answer's copy of the same message.
      const bool mineWins = !row.lastMessage || mine.id > row.lastMessage->id ||
                            mine.editDate.value_or(0) > row.lastMessage->editDate.value_or(0);
      if (mineWins) last = mine;
    }
    last = _historyState->withoutRecalled(chat, std::move(last));
    ChatSummary fresh{.info = row.info,
                      .room = listed ? current->room : std::nullopt,
                      .lastMessage = std::move(last),
                      .read = row.read,
                      .clearedAt = row.clearedAt};
    if (listed) {
      *current = std::move(fresh);
    } else {
      _chats.chats.push_back(std::move(fresh));
    }
    if (!row.lastMessage && row.clearedAt) {
      if (_deletesState->clearPending().contains(chat)) {
        clearedHere = true;
      } else if (!(newerHere && localLast) && _deviceCopies->storeRecorder().storeHome(chat)) {
        // Cleared on another device: what this device stored is gone on the server too.
        _deviceCopies->storeRecorder().wipeChat(chat);
      }
    }
  } else if (!newerHere) {
    // Neither a message nor a clearing: the chat is gone from the server's list.
    if (listed) _chats.chats.erase(current);
    if (_deviceCopies->storeRecorder().storeHome(chat)) _deviceCopies->storeRecorder().dropChat(chat);
  }

  if (newerHere) {
    // The local count is the later word; the marks still only rise.
    auto unread = _chats.unread.find(chat);
    const int64_t kept = unread == _chats.unread.end() ? 0 : unread->second;
    _sawReads(chat, ReadState{row.read.readId, row.read.botReadId, kept});
  } else {
    _sawReads(chat, row.read);
  }
  return clearedHere;
}

void AppState::_applyDifferenceMessage(const std::string& origin, const ChatMessage& message) {
  const int64_t chat = message.botId;
  auto window = _chats.history.find(chat);
  const bool loaded = window != _chats.history.end();
  const bool present = loaded && std::any_of(window->second.begin(), window->second.end(),
                                             [&](const ChatMessage& m) { return m.id == message.id; });
  if (!present) _outbox->acknowledgePendingText(message);
  if (!present) _voiceOutbox->voiceEchoed(message);
  bool outside = !loaded;
  if (loaded && !present) {
    auto first = std::find_if(window->second.begin(), window->second.end(),
                              [](const ChatMessage& m) { return !m.pending; });
    outside = first != window->second.end() && message.id < first->id;
  }
  if (outside) {
    // Older than the loaded window (or no window at all): the store keeps it for paging, the screen
    // never shows a hole before it.
    const bool known = _deviceCopies->storeRecorder().storeHome(chat).has_value() || _rowOf(chat) != nullptr;
    if (known && _deviceCopies->storeOn() && !message.pending && !_historyState->isDeleted(chat, message.id)) {
      _deviceCopies->storeRecorder().put(chat, origin, message.toJson(), epochMs(message.date));
    }
    return;
  }
  _upsert(message, false, origin);
  // A bot's answer missed by the socket is heard in a running voice chat as a live one would be.
  _voiceChatState->heard(message, present);
  if (!message.fromBot) {
    auto unread = _chats.unread.find(chat);
    _sawReads(chat, ReadState{message.id, 0, unread == _chats.unread.end() ? 0 : unread->second});
  }
}

async::Task<void> AppState::_applyDifference(std::string origin, const Difference& difference) {
  if (_session.disposed) co_return;
  const uint64_t g = _session.generation;

  // 1 and 2: rows, then the clearings this device asked for, once every row is in.
  std::vector<const ChatSummary*> clearedHere;
  for (const ChatSummary& row : difference.chats) {
    if (!differenceOwns(origin, row.info.id)) continue;
    if (_applyDifferenceRow(origin, row)) clearedHere.push_back(&row);
  }
  for (const ChatSummary* row : clearedHere) {
    const int64_t chat = row->info.id;
    const int64_t upTo =
        std::max(_historyState->newestKnown(chat), _deletesState->clearPendingUpTo(chat).value_or(0));
    _deletesState->_clearChatLocal(chat, upTo, row->clearedAt);
  }

  // 3: messages.
  for (const ChatMessage& message : difference.messages) {
    if (differenceOwns(origin, message.botId)) _applyDifferenceMessage(origin, message);
  }

  // 4: deletions, one call per chat in the order the chats first appear.
  std::vector<std::pair<int64_t, std::vector<int64_t>>> deletions;
  for (const MessageKey& key : difference.deleted) {
    if (!differenceOwns(origin, key.chatId)) continue;
    auto group = std::find_if(deletions.begin(), deletions.end(), [&](const auto& d) { return d.first == key.chatId; });
    if (group == deletions.end()) {
      deletions.emplace_back(key.chatId, std::vector<int64_t>{key.id});
    } else {
      group->second.push_back(key.id);
    }
  }
  for (const auto& [chat, ids] : deletions) _deletesState->_applyDeleted(chat, ids, origin);

  // 5: groups the account left, as the home server's "group_removed" frame would say.
  for (int64_t chat : difference.removed) {
    if (differenceOwns(origin, chat)) _groupsState->onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", chat}});
  }

  // 6: the stored side of too-long chats: wiped, or kept with a gap and the stale messages dropped.
  std::vector<int64_t> tooLong;
  for (int64_t chat : difference.tooLong) {
    if (differenceOwns(origin, chat)) tooLong.push_back(chat);
  }
  for (int64_t chat : tooLong) {
    std::vector<int64_t> stale;
    for (const MessageKey& key : difference.stale) {
      if (key.chatId == chat) stale.push_back(key.id);
    }
    _deviceCopies->storeRecorder().tooLong(chat, origin, difference.tooLongKnown.contains(chat), stale);
  }

  // 7: saved messages.
  _storeSaved(origin, difference.saved);

  // 8: the loaded side of too-long chats. The server's history is the truth again, recalls included.
  for (int64_t chat : tooLong) {
    _historyState->forgetDeleted(chat);
    if (!_historyState->wasOpened(chat)) {
      _historyState->forgetWindow(chat);
      continue;
    }
    co_await _historyState->openChat(chat, true);
    if (!_current(g)) co_return;
  }

  // 9: pin bars shown and plans of loaded chats, reloaded once each.
  std::vector<int64_t> pinned;
  for (int64_t chat : difference.pins) {
    if (_pinsState->pinBars().contains(chat) && std::find(pinned.begin(), pinned.end(), chat) == pinned.end()) {
      pinned.push_back(chat);
    }
  }
  for (int64_t chat : difference.plans) {
    if (_chats.history.contains(chat) && std::find(pinned.begin(), pinned.end(), chat) == pinned.end()) {
      pinned.push_back(chat);
    }
  }
  for (int64_t chat : pinned) {
    if (!differenceOwns(origin, chat)) continue;
    co_await _pinsState->loadPinBar(chat);
    if (!_current(g)) co_return;
  }

  // 10.
  std::stable_sort(_chats.chats.begin(), _chats.chats.end(),
                   [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
  _memos.clear();
  _deviceCopies->scheduleCacheWrite();
  notifyListeners();
}

void AppState::_storeSaved(const std::string& origin, const std::optional<SavedDiff>& saved) {
  if (!saved || !_session.user || !origin.empty() || !_deviceCopies->storeOn()) return;
  const int64_t own = _session.user->id;
  for (const ChatMessage& message : saved->messages) {
    if (message.pending || _historyState->isDeleted(own, message.id)) continue;
    _deviceCopies->storeRecorder().put(own, "", message.toJson(), epochMs(message.date));
  }
  for (int64_t id : saved->deleted) _deviceCopies->storeRecorder().deleteMessage(own, "", id);
  if (saved->tooLong) _deviceCopies->storeRecorder().tooLong(own, "", saved->known, saved->stale);
  if (saved->lastMessage) {
    const ChatSummary row{.info = *savedChat(), .lastMessage = saved->lastMessage};
    _deviceCopies->storeRecorder().chatRow(own, epochMs(saved->lastMessage->date), row.toJson());
  }
}

}  // namespace plimo
