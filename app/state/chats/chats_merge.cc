// Message merging: every message that enters or leaves a chat's window in memory goes through here,
// so that the window, the held-back messages of a detached window, the chat row, the saved-messages
// summary and the device message store stay in step.
//
// Order matters in _upsert: the deleted marks are tested before anything is written (a message
// deleted in this run never comes back, also not from a catch-up), and the store is written before
// the stale-edit test (the store keeps its own newest copy and ignores older edits itself).

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/records/chat_id.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"

namespace plimo {
namespace {

int64_t editDateOf(const ChatMessage& message) { return message.editDate.value_or(0); }

}  // namespace

void ChatsState::_upsert(const ChatMessage& message, bool isEdit, const std::optional<std::string>& src) {
  const int64_t chat = message.botId;
  if (message.isPerson) _links.personChats().insert(chat);
  if (_links.windowsState().isDeleted(chat, message.id)) return;

  ChatMessage incoming = message;
  if (incoming.reply && !incoming.reply->hidden && _links.windowsState().isDeleted(chat, incoming.reply->id)) {
    incoming.reply = ReplyRef::deletedRef(incoming.reply->id);
  }
  if (src && !incoming.pending && _links.copies().storeOpen()) {
    _links.copies().storeRecorder().put(chat, *src, incoming.toJson(), epochMs(incoming.date));
  }

  std::vector<ChatMessage>& window = _history[chat];
  auto held = std::find_if(window.begin(), window.end(),
                           [&](const ChatMessage& m) { return m.id == incoming.id; });
  if (held != window.end() && editDateOf(incoming) < editDateOf(*held)) return;

  if (isEdit) {
    for (ChatMessage& other : window) {
      if (!other.reply || other.reply->hidden || other.reply->deleted || other.reply->id != incoming.id) continue;
      // The quote follows the edit; a message without a sender name keeps the name the quote carried.
      const std::string name = incoming.from && !incoming.from->name.empty() ? incoming.from->name : other.reply->name;
      other.reply = ReplyRef::fromMessage(incoming, name);
    }
  }

  const bool saved = _isSaved(chat);
  if (held == window.end() && !incoming.pending && _links.windowsState().isDetached(chat)) {
    const bool wasHeld = _links.windowsState().keepOut(chat, incoming);
    _summarise(incoming, !(saved && (isEdit || wasHeld)));
    return;
  }
  if (held == window.end()) {
    // Window order without sorting again: sent messages by id, then staged ones by date.
    const auto firstPending = std::find_if(window.begin(), window.end(), [](const ChatMessage& m) { return m.pending; });
    const auto at = incoming.pending
                        ? std::upper_bound(firstPending, window.end(), incoming,
                                           [](const ChatMessage& a, const ChatMessage& b) { return a.date < b.date; })
                        : std::upper_bound(window.begin(), firstPending, incoming,
                                           [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; });
    // Moved in, not copied: the summary reads the copy in the window.
    const ChatMessage& placed = *window.insert(at, std::move(incoming));
    _summarise(placed, !(saved && isEdit));
  } else {
    *held = incoming;
    _summarise(incoming, false);
  }
  _links.copies().scheduleCacheWrite();
}

void ChatsState::_sent(const ChatMessage& message, std::optional<std::string> src) {
  _sawReads(message.botId, ReadState{message.id, 0, 0});
  if (!src && _isSaved(message.botId)) src = "";
  _upsert(message, false, src);
}

void ChatsState::_drop(const ChatMessage& message) {
  const int64_t chat = message.botId;
  if (!message.pending) _links.storeDelete(chat, message.id);
  const auto same = [&](const ChatMessage& m) { return m.id == message.id && m.pending == message.pending; };
  bool removed = false;
  auto window = _history.find(chat);
  if (window != _history.end()) removed = std::erase_if(window->second, same) > 0;

  if (_isSaved(chat)) {
    HistoryState::KeptOut* kept = _links.windowsState().keptOutOf(chat);
    if (!message.pending && kept) removed = kept->erase(message.id) > 0 || removed;
    if (!removed) return;
    _links.savedChanged();
    _summaryChanged(chat);
    if (_savedInfo) {
      SavedInfo info = *_savedInfo;
      if (!message.pending) {
        info.count = std::max<int64_t>(0, info.count - 1);
        info.bytes = std::max<int64_t>(0, info.bytes - (message.file ? message.file->size : 0));
      }
      if (info.lastMessage && info.lastMessage->id == message.id && info.lastMessage->pending == message.pending) {
        std::optional<ChatMessage> last;
        if (window != _history.end() && !window->second.empty()) last = window->second.back();
        // A held-back message newer than the window's end is the newest one the chat has.
        if (kept && !kept->empty() && (!last || !last->pending)) {
          const ChatMessage& newestHeld = kept->rbegin()->second.second;
          if (!last || newestHeld.id > last->id) last = newestHeld;
        }
        info.lastMessage = last;
      }
      _savedInfo = std::move(info);
    }
    _life.changed(_core);
    if (!message.pending) _links.loadSavedSoon();
    return;
  }

  if (removed) {
    auto row = std::find_if(_rows.begin(), _rows.end(),
                            [chat](const ChatSummary& r) { return r.info.id == chat; });
    if (row != _rows.end() && row->lastMessage && row->lastMessage->id == message.id) {
      row->lastMessage = window->second.empty() ? std::nullopt : std::optional<ChatMessage>(window->second.back());
      _summaryChanged(chat);
    }
  }
  _life.changed(_core);
}

void ChatsState::markFilesGone(const std::vector<std::string>& fileIds) { _markFilesGone(fileIds, nullptr); }

void ChatsState::_markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat) {
  if (fileIds.empty()) return;
  const std::set<std::string> gone(fileIds.begin(), fileIds.end());
  std::set<std::string> found;
  const auto mark = [&](int64_t chat, ChatMessage& message) {
    if (!message.file || !gone.contains(message.file->id) || (inChat && !inChat(chat))) return;
    message.file->gone = true;
    found.insert(message.file->id);
  };
  for (auto& [chat, window] : _history) {
    for (ChatMessage& message : window) mark(chat, message);
  }
  _links.windowsState().eachKeptOut(mark);
  if (inChat && found.empty()) return;
  // The device store marks a file wherever it is stored: only the files found in the chats taken
  // reach it when not every chat is. The same files' decoded pictures go.
  const std::vector<std::string> taken = inChat ? std::vector<std::string>(found.begin(), found.end()) : fileIds;
  _links.copies().storeRecorder().filesGone(taken);
  _filesGoneSeen.emit(taken);
  _links.copies().scheduleCacheWrite();
  if (!_life.disposed()) _life.changed(_core);
}

}  // namespace plimo
