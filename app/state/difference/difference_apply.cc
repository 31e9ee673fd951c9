// Difference apply: one origin's change set since its keeper's mark, merged into the chat rows, the
// loaded windows, the device message store and the pin bars. Only chats the origin owns are touched,
// so a further server can never rewrite a chat homed elsewhere, and never a group.
//
// The steps run in a fixed order: rows first (a message that follows may need its row), clearings once
// every row is in, then messages, deletions, removed groups, the store side of too-long chats, saved
// messages, and last the waits (reloads and pin bars), during which live frames may see a partly
// applied set.
//
// The apply reaches the chat rows, the device store, the clearings and the message merge through its
// links; the windows, groups, pins and the sending side through their services.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/state/difference/difference_apply.h"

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
#include "app/store/store_recorder.h"

namespace plimo {

DifferenceApply::DifferenceApply(StateLife& life, Services services, DifferenceApplyLinks& links)
    : _life(life), _services(services), _links(links) {}

std::optional<int64_t> DifferenceApply::askedAt(const std::string& origin) const {
  auto found = _base.find(origin);
  if (found == _base.end()) return std::nullopt;
  return found->second;
}

bool DifferenceApply::_newerHere(const std::string& origin, int64_t chat) const {
  const std::optional<int64_t> edited = _links.editedAt(chat);
  if (!edited) return false;
  // Without a base nothing was asked before a local edit: the answer is the newer word.
  auto base = _base.find(origin);
  const int64_t since = base == _base.end() ? _links.changeClock() : base->second;
  return *edited > since;
}

bool DifferenceApply::_applyDifferenceRow(const std::string& origin, const ChatSummary& row) {
  const int64_t chat = row.info.id;
  _links.takeHome(chat, origin);
  _links.scheduleCacheWrite();
  std::vector<ChatSummary>& rows = _links.rows();
  auto current = std::find_if(rows.begin(), rows.end(), [chat](const ChatSummary& r) { return r.info.id == chat; });
  const bool listed = current != rows.end();
  const bool newerHere = _newerHere(origin, chat);
  const std::optional<ChatMessage> localLast = listed ? current->lastMessage : std::nullopt;
  _links.setBot(row.info);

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
    last = _services.history.withoutRecalled(chat, std::move(last));
    ChatSummary fresh{.info = row.info,
                      .room = listed ? current->room : std::nullopt,
                      .lastMessage = std::move(last),
                      .read = row.read,
                      .clearedAt = row.clearedAt};
    if (listed) {
      *current = std::move(fresh);
    } else {
      rows.push_back(std::move(fresh));
    }
    if (!row.lastMessage && row.clearedAt) {
      if (_links.clearPending(chat)) {
        clearedHere = true;
      } else if (!(newerHere && localLast) && _links.recorder().storeHome(chat)) {
        // Cleared on another device: what this device stored is gone on the server too.
        _links.recorder().wipeChat(chat);
      }
    }
  } else if (!newerHere) {
    // Neither a message nor a clearing: the chat is gone from the server's list.
    if (listed) rows.erase(current);
    if (_links.recorder().storeHome(chat)) _links.recorder().dropChat(chat);
  }

  if (newerHere) {
    // The local count is the later word; the marks still only rise.
    auto unread = _links.unreadCounts().find(chat);
    const int64_t kept = unread == _links.unreadCounts().end() ? 0 : unread->second;
    _links.sawReads(chat, ReadState{row.read.readId, row.read.botReadId, kept});
  } else {
    _links.sawReads(chat, row.read);
  }
  return clearedHere;
}

void DifferenceApply::_applyDifferenceMessage(const std::string& origin, const ChatMessage& message) {
  const int64_t chat = message.botId;
  const std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  auto window = windows.find(chat);
  const bool loaded = window != windows.end();
  const bool present = loaded && std::any_of(window->second.begin(), window->second.end(),
                                             [&](const ChatMessage& m) { return m.id == message.id; });
  if (!present) _services.outbox.acknowledgePendingText(message);
  if (!present) _services.voiceOutbox.voiceEchoed(message);
  bool outside = !loaded;
  if (loaded && !present) {
    auto first = std::find_if(window->second.begin(), window->second.end(),
                              [](const ChatMessage& m) { return !m.pending; });
    outside = first != window->second.end() && message.id < first->id;
  }
  if (outside) {
    // Older than the loaded window (or no window at all): the store keeps it for paging, the screen
    // never shows a hole before it.
    const bool known = _links.recorder().storeHome(chat).has_value() || _links.rowOf(chat) != nullptr;
    if (known && _links.storeOn() && !message.pending && !_services.history.isDeleted(chat, message.id)) {
      _links.recorder().put(chat, origin, message.toJson(), epochMs(message.date));
    }
    return;
  }
  _links.upsert(message, origin);
  // A bot's answer missed by the socket is heard in a running voice chat as a live one would be.
  _services.voiceChat.heard(message, present);
  if (!message.fromBot) {
    auto unread = _links.unreadCounts().find(chat);
    const int64_t kept = unread == _links.unreadCounts().end() ? 0 : unread->second;
    _links.sawReads(chat, ReadState{message.id, 0, kept});
  }
}

async::Task<void> DifferenceApply::applyDifference(std::string origin, const Difference& difference) {
  if (_life.disposed()) co_return;
  const uint64_t g = _life.generation();

  // 1 and 2: rows, then the clearings this device asked for, once every row is in.
  std::vector<const ChatSummary*> clearedHere;
  for (const ChatSummary& row : difference.chats) {
    if (!_links.differenceOwns(origin, row.info.id)) continue;
    if (_applyDifferenceRow(origin, row)) clearedHere.push_back(&row);
  }
  for (const ChatSummary* row : clearedHere) {
    const int64_t chat = row->info.id;
    const int64_t upTo = std::max(_services.history.newestKnown(chat), _links.clearPendingUpTo(chat).value_or(0));
    _links.clearChatLocal(chat, upTo, row->clearedAt);
  }

  // 3: messages.
  for (const ChatMessage& message : difference.messages) {
    if (_links.differenceOwns(origin, message.botId)) _applyDifferenceMessage(origin, message);
  }

  // 4: deletions, one call per chat in the order the chats first appear.
  std::vector<std::pair<int64_t, std::vector<int64_t>>> deletions;
  for (const MessageKey& key : difference.deleted) {
    if (!_links.differenceOwns(origin, key.chatId)) continue;
    auto group = std::find_if(deletions.begin(), deletions.end(), [&](const auto& d) { return d.first == key.chatId; });
    if (group == deletions.end()) {
      deletions.emplace_back(key.chatId, std::vector<int64_t>{key.id});
    } else {
      group->second.push_back(key.id);
    }
  }
  for (const auto& [chat, ids] : deletions) _links.applyDeleted(chat, ids, origin);

  // 5: groups the account left, as the home server's "group_removed" frame would say.
  for (int64_t chat : difference.removed) {
    if (!_links.differenceOwns(origin, chat)) continue;
    _services.groups.onGroupRemoved(Json{{"type", "group_removed"}, {"bot_id", chat}});
  }

  // 6: the stored side of too-long chats: wiped, or kept with a gap and the stale messages dropped.
  std::vector<int64_t> tooLong;
  for (int64_t chat : difference.tooLong) {
    if (_links.differenceOwns(origin, chat)) tooLong.push_back(chat);
  }
  for (int64_t chat : tooLong) {
    std::vector<int64_t> stale;
    for (const MessageKey& key : difference.stale) {
      if (key.chatId == chat) stale.push_back(key.id);
    }
    _links.recorder().tooLong(chat, origin, difference.tooLongKnown.contains(chat), stale);
  }

  // 7: saved messages.
  storeSaved(origin, difference.saved);

  // 8: the loaded side of too-long chats. The server's history is the truth again, recalls included.
  for (int64_t chat : tooLong) {
    _services.history.forgetDeleted(chat);
    if (!_services.history.wasOpened(chat)) {
      _services.history.forgetWindow(chat);
      continue;
    }
    co_await _services.history.openChat(chat, true);
    if (!_life.current(g)) co_return;
  }

  // 9: pin bars shown and plans of loaded chats, reloaded once each.
  std::vector<int64_t> pinned;
  for (int64_t chat : difference.pins) {
    if (_services.pins.pinBars().contains(chat) && std::find(pinned.begin(), pinned.end(), chat) == pinned.end()) {
      pinned.push_back(chat);
    }
  }
  for (int64_t chat : difference.plans) {
    if (_links.windows().contains(chat) && std::find(pinned.begin(), pinned.end(), chat) == pinned.end()) {
      pinned.push_back(chat);
    }
  }
  for (int64_t chat : pinned) {
    if (!_links.differenceOwns(origin, chat)) continue;
    co_await _services.pins.loadPinBar(chat);
    if (!_life.current(g)) co_return;
  }

  // 10.
  std::vector<ChatSummary>& rows = _links.rows();
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
  _links.rowsReordered();
  _links.scheduleCacheWrite();
  _life.owe(_changes);
  _links.coreChanged();
}

void DifferenceApply::storeSaved(const std::string& origin, const std::optional<SavedDiff>& saved) {
  const std::optional<int64_t> ownId = _links.ownId();
  if (!saved || !ownId || !origin.empty() || !_links.storeOn()) return;
  const int64_t own = *ownId;
  for (const ChatMessage& message : saved->messages) {
    if (message.pending || _services.history.isDeleted(own, message.id)) continue;
    _links.recorder().put(own, "", message.toJson(), epochMs(message.date));
  }
  for (int64_t id : saved->deleted) _links.recorder().deleteMessage(own, "", id);
  if (saved->tooLong) _links.recorder().tooLong(own, "", saved->known, saved->stale);
  if (saved->lastMessage) {
    const ChatSummary row{.info = *_links.savedChat(), .lastMessage = saved->lastMessage};
    _links.recorder().chatRow(own, epochMs(saved->lastMessage->date), row.toJson());
  }
}

}  // namespace plimo
