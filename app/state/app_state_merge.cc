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
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"

namespace plimo {
namespace {

int64_t editDateOf(const ChatMessage& message) { return message.editDate.value_or(0); }

}  // namespace

void AppState::_upsert(const ChatMessage& message, bool isEdit, const std::optional<std::string>& src) {
  const int64_t chat = message.botId;
  if (message.isPerson) _api->session().people.insert(chat);
  if (_parts->historyState->isDeleted(chat, message.id)) return;

  ChatMessage incoming = message;
  if (incoming.reply && !incoming.reply->hidden && _parts->historyState->isDeleted(chat, incoming.reply->id)) {
    incoming.reply = ReplyRef::deletedRef(incoming.reply->id);
  }
  if (src && !incoming.pending && _parts->deviceCopies->storeOpen()) {
    _parts->deviceCopies->storeRecorder().put(chat, *src, incoming.toJson(), epochMs(incoming.date));
  }

  std::vector<ChatMessage>& window = _chats.history[chat];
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

  const bool saved = isSaved(chat);
  if (held == window.end() && !incoming.pending && _parts->historyState->isDetached(chat)) {
    const bool wasHeld = _parts->historyState->keepOut(chat, incoming);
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
  _parts->deviceCopies->scheduleCacheWrite();
}

void AppState::_sent(const ChatMessage& message, std::optional<std::string> src) {
  _sawReads(message.botId, ReadState{message.id, 0, 0});
  if (!src && isSaved(message.botId)) src = "";
  _upsert(message, false, src);
}

void AppState::_drop(const ChatMessage& message) {
  const int64_t chat = message.botId;
  if (!message.pending) _parts->deletesState->_storeDelete(chat, message.id, std::nullopt);
  const auto same = [&](const ChatMessage& m) { return m.id == message.id && m.pending == message.pending; };
  bool removed = false;
  auto window = _chats.history.find(chat);
  if (window != _chats.history.end()) removed = std::erase_if(window->second, same) > 0;

  if (isSaved(chat)) {
    HistoryState::KeptOut* kept = _parts->historyState->keptOutOf(chat);
    if (!message.pending && kept) removed = kept->erase(message.id) > 0 || removed;
    if (!removed) return;
    _parts->peopleState->savedChanged();
    _summaryChanged(chat);
    if (_chats.savedInfo) {
      SavedInfo info = *_chats.savedInfo;
      if (!message.pending) {
        info.count = std::max<int64_t>(0, info.count - 1);
        info.bytes = std::max<int64_t>(0, info.bytes - (message.file ? message.file->size : 0));
      }
      if (info.lastMessage && info.lastMessage->id == message.id && info.lastMessage->pending == message.pending) {
        std::optional<ChatMessage> last;
        if (window != _chats.history.end() && !window->second.empty()) last = window->second.back();
        // A held-back message newer than the window's end is the newest one the chat has.
        if (kept && !kept->empty() && (!last || !last->pending)) {
          const ChatMessage& newestHeld = kept->rbegin()->second.second;
          if (!last || newestHeld.id > last->id) last = newestHeld;
        }
        info.lastMessage = last;
      }
      _chats.savedInfo = std::move(info);
    }
    notifyListeners();
    if (!message.pending) _parts->peopleState->loadSavedSoon();
    return;
  }

  if (removed) {
    auto row = std::find_if(_chats.chats.begin(), _chats.chats.end(),
                            [chat](const ChatSummary& r) { return r.info.id == chat; });
    if (row != _chats.chats.end() && row->lastMessage && row->lastMessage->id == message.id) {
      row->lastMessage = window->second.empty() ? std::nullopt : std::optional<ChatMessage>(window->second.back());
      _summaryChanged(chat);
    }
  }
  notifyListeners();
}

void AppState::markFilesGone(const std::vector<std::string>& fileIds) { _markFilesGone(fileIds, nullptr); }

void AppState::_markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat) {
  if (fileIds.empty()) return;
  const std::set<std::string> gone(fileIds.begin(), fileIds.end());
  std::set<std::string> found;
  const auto mark = [&](int64_t chat, ChatMessage& message) {
    if (!message.file || !gone.contains(message.file->id) || (inChat && !inChat(chat))) return;
    message.file->gone = true;
    found.insert(message.file->id);
  };
  for (auto& [chat, window] : _chats.history) {
    for (ChatMessage& message : window) mark(chat, message);
  }
  _parts->historyState->eachKeptOut(mark);
  if (inChat && found.empty()) return;
  // The device store marks a file wherever it is stored: only the files found in the chats taken
  // reach it when not every chat is. The same files' decoded pictures go.
  const std::vector<std::string> taken = inChat ? std::vector<std::string>(found.begin(), found.end()) : fileIds;
  _parts->deviceCopies->storeRecorder().filesGone(taken);
  _filesGoneSeen.emit(taken);
  _parts->deviceCopies->scheduleCacheWrite();
  if (!disposed()) notifyListeners();
}

}  // namespace plimo
