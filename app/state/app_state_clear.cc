// Clearing a chat's history up to the newest message known here, at once or later when the server
// accepts the clearing as pending; the local step that removes the cleared messages everywhere on the
// device; and a chat that goes away whole (a deleted bot).

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/clear_reply.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

int64_t AppState::clearedUpTo(int64_t chat) const {
  auto found = _deletes.clearedUpTo.find(chat);
  return found == _deletes.clearedUpTo.end() ? 0 : found->second;
}

async::Task<DeleteOutcome> AppState::clearHistory(int64_t chat, bool forBoth) {
  if (!_homeLive(chat)) co_return DeleteOffline{};
  const int64_t limit = _historyState->newestKnown(chat);
  const uint64_t g = _session.generation;
  const int64_t account = _session.user ? _session.user->id : 0;
  std::optional<ClearReply> reply;
  std::exception_ptr error;
  try {
    std::function<async::Task<ClearReply>(Api&)> clearing = [chat, limit, forBoth](Api& api) {
      return MessagesApi::clearChat(api, chat, limit, forBoth);
    };
    auto [answer, servedBy] = co_await routedAt(chat, std::move(clearing));
    reply = answer;
  } catch (...) {
    error = std::current_exception();
  }
  if (!reply) {
    std::optional<ApiException> failure = _apiFailure(error);
    if (failure && failure->status == 404 && failure->code.empty()) co_return DeleteUnsupported{};
    co_return _failureOutcome(failure);
  }
  if (!_current(g) || !_session.user || _session.user->id != account) {
    co_return DeleteFailed{std::string(tr("Không kết nối được máy chủ."))};
  }
  if (reply->pending) {
    // A limit this device already cleared to has nothing left to wait for.
    if (reply->upto > clearedUpTo(chat)) {
      _deletes.clearPending.insert(chat);
      _deletes.clearPendingUpTo[chat] = reply->upto;
      notifyListeners();
    }
  } else {
    if (!isSaved(chat)) _sawReads(chat, ReadState{0, 0, 0});
    const Instant now = *instantFromMs(_environment.clock().wallMs());
    // The live echo may have come first and cleared this far already: told once.
    if (!_deletes.clearedUpTo.contains(chat) || reply->upto > clearedUpTo(chat)) {
      _clearChatLocal(chat, reply->upto, now);
    }
  }
  co_return DeleteDone{0};
}

void AppState::_sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread) {
  if (upTo <= clearedUpTo(chat)) return;
  if (unread && !isSaved(chat)) _sawReads(chat, ReadState{0, 0, *unread});
  _clearChatLocal(chat, upTo);
}

void AppState::_clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt) {
  _deletes.clearPending.erase(chat);
  _deletes.clearPendingUpTo.erase(chat);
  int64_t& cleared = _deletes.clearedUpTo[chat];
  cleared = std::max(cleared, upTo);
  _deviceCopies->storeRecorder().wipeChat(chat);

  HistoryState::KeptOut kept = _historyState->takeKeptOut(chat);
  auto window = _chats.history.find(chat);
  std::set<int64_t> gone;
  if (window != _chats.history.end()) {
    for (const ChatMessage& message : window->second) {
      if (!message.pending && message.id <= upTo) gone.insert(message.id);
    }
  }
  for (const auto& [id, entry] : kept) {
    if (id <= upTo) gone.insert(id);
  }

  for (int64_t id : gone) {
    _historyState->markDeleted(chat, id);
    // A row that was shrinking away is simply gone now.
    _historyState->dropVanishing({chat, id});
  }

  const bool wasDetached = _historyState->undetach(chat);
  if (window != _chats.history.end()) {
    std::vector<ChatMessage>& messages = window->second;
    std::erase_if(messages, [&gone](const ChatMessage& m) { return !m.pending && gone.contains(m.id); });
    if (wasDetached) {
      // The live messages held aside join the window, which now runs to the head.
      std::vector<ChatMessage> live;
      for (auto& [id, entry] : kept) {
        if (id > upTo) live.push_back(std::move(entry.second));
      }
      auto firstPending =
          std::find_if(messages.begin(), messages.end(), [](const ChatMessage& m) { return m.pending; });
      messages.insert(firstPending, std::make_move_iterator(live.begin()), std::make_move_iterator(live.end()));
    }
    for (ChatMessage& message : messages) {
      if (message.reply && message.reply->id <= upTo) message.reply = ReplyRef::deletedRef(message.reply->id);
    }
    _chats.noOlder[chat] = true;
  }
  // The cleared messages took their pins with them; a pin bar answer already on its way predates
  // the clearing and is dropped.
  _pinsState->clearedPins(chat);

  const std::vector<ChatMessage>* left = window != _chats.history.end() ? &window->second : nullptr;
  if (isSaved(chat)) {
    _deletes.savedUpTo = std::max(_deletes.savedUpTo.value_or(upTo), upTo);
    std::erase_if(_deletes.savedDeleteUnconfirmed, [upTo](int64_t id) { return id <= upTo; });
    _settleSavedWatch();
    if (_chats.savedInfo) {
      SavedInfo info;
      for (const ChatMessage& message : left ? *left : std::vector<ChatMessage>()) {
        if (message.pending) continue;
        ++info.count;
        info.bytes += message.file ? message.file->size : 0;
        info.lastMessage = message;
      }
      _chats.savedInfo = std::move(info);
    }
    _peopleState->savedChanged();
    _peopleState->loadSavedSoon();
  } else {
    for (ChatSummary& row : _chats.chats) {
      if (row.info.id != chat) continue;
      if (row.lastMessage && !row.lastMessage->pending && row.lastMessage->id <= upTo) {
        row.lastMessage.reset();
        if (left && !left->empty()) row.lastMessage = left->back();
      }
      row.clearedAt = clearedAt ? *clearedAt : *instantFromMs(_environment.clock().wallMs());
    }
    std::stable_sort(_chats.chats.begin(), _chats.chats.end(),
                     [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
  }

  _dropInUse(chat, gone);
  _chatEdited(chat);
  _deletes.deletions = DeletedMessages{.chat = chat, .ids = gone, .upTo = upTo};
  const DeletedMessages told = *_deletes.deletions;
  _deletionsSeen.emit(told);
  _deviceCopies->scheduleCacheWrite();
  notifyListeners();
}

// ---- Chats that go away ------------------------------------------------------------------------------

void AppState::botDeleted(int64_t chat) {
  _chatRemoved(chat);
  _groupsState->tellGone(ChatGone{.chatId = chat, .group = false, .reason = "", .quiet = true});
  _deviceCopies->storeRecorder().dropChat(chat);
  // The chat's voice uploads and a recording held for it go with the voice side.
  _voiceOutbox->dropChat(chat);
  std::erase_if(_chats.chats.list(), [chat](const ChatSummary& row) { return row.info.id == chat; });
  _historyState->forgetWindow(chat);
  bots().remove(chat);
  _chats.unread.erase(chat);
  _unreadShown.emit(totalUnread());
  notifyListeners();
}

}  // namespace plimo
