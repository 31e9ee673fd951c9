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
#include "app/records/chat_gone.h"
#include "app/records/chat_summary.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/store/store_recorder.h"

namespace plimo {

int64_t DeletesState::clearedUpTo(int64_t chat) const {
  auto found = _clearedUpTo.find(chat);
  return found == _clearedUpTo.end() ? 0 : found->second;
}

std::optional<int64_t> DeletesState::clearPendingUpTo(int64_t chat) const {
  auto pending = _clearPendingUpTo.find(chat);
  if (pending == _clearPendingUpTo.end()) return std::nullopt;
  return pending->second;
}

async::Task<DeleteOutcome> DeletesState::clearHistory(int64_t chat, bool forBoth) {
  if (!_homeLive(chat)) co_return DeleteOffline{};
  const int64_t limit = _services.history.newestKnown(chat);
  const uint64_t g = _life.generation();
  const int64_t account = _links.account().value_or(0);
  std::optional<ClearReply> reply;
  std::exception_ptr error;
  try {
    std::function<async::Task<ClearReply>(Api&)> clearing = [chat, limit, forBoth](Api& api) {
      return MessagesApi::clearChat(api, chat, limit, forBoth);
    };
    auto [answer, servedBy] = co_await _routing.routedValue(chat, std::move(clearing));
    reply = answer;
  } catch (...) {
    error = std::current_exception();
  }
  if (!reply) {
    std::optional<ApiException> failure = _apiFailure(error);
    if (failure && failure->status == 404 && failure->code.empty()) co_return DeleteUnsupported{};
    co_return _failureOutcome(failure);
  }
  if (!_life.current(g) || _links.account() != std::optional<int64_t>(account)) {
    co_return DeleteFailed{std::string(tr("Không kết nối được máy chủ."))};
  }
  if (reply->pending) {
    _clearAccepted(chat, reply->upto);
  } else {
    if (!_links.isSaved(chat)) _links.sawReads(chat, ReadState{0, 0, 0});
    const Instant now = *instantFromMs(_clock.wallMs());
    // The live echo may have come first and cleared this far already: told once.
    if (!_clearedUpTo.contains(chat) || reply->upto > clearedUpTo(chat)) {
      _clearChatLocal(chat, reply->upto, now);
    }
  }
  co_return DeleteDone{0};
}

void DeletesState::_clearAccepted(int64_t chat, int64_t upTo) {
  // A limit this device already cleared to has nothing left to wait for.
  if (upTo <= clearedUpTo(chat)) return;
  _clearPending.insert(chat);
  _clearPendingUpTo[chat] = upTo;
  // Nothing of the chats changed yet.
  _life.changed(_changes);
}

void DeletesState::_sawChatCleared(int64_t chat, int64_t upTo, std::optional<int64_t> unread) {
  if (upTo <= clearedUpTo(chat)) return;
  if (unread && !_links.isSaved(chat)) _links.sawReads(chat, ReadState{0, 0, *unread});
  _clearChatLocal(chat, upTo);
}

void DeletesState::_clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt) {
  _clearPending.erase(chat);
  _clearPendingUpTo.erase(chat);
  int64_t& cleared = _clearedUpTo[chat];
  cleared = std::max(cleared, upTo);
  _links.recorder().wipeChat(chat);

  HistoryState::KeptOut kept = _services.history.takeKeptOut(chat);
  std::map<int64_t, std::vector<ChatMessage>>& windows = _links.windows();
  auto window = windows.find(chat);
  std::set<int64_t> gone;
  if (window != windows.end()) {
    for (const ChatMessage& message : window->second) {
      if (!message.pending && message.id <= upTo) gone.insert(message.id);
    }
  }
  for (const auto& [id, entry] : kept) {
    if (id <= upTo) gone.insert(id);
  }

  for (int64_t id : gone) {
    _services.history.markDeleted(chat, id);
    // A row that was shrinking away is simply gone now.
    _services.history.dropVanishing({chat, id});
  }

  const bool wasDetached = _services.history.undetach(chat);
  if (window != windows.end()) {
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
    _links.reachesOldest(chat);
  }
  // The cleared messages took their pins with them; a pin bar answer already on its way predates
  // the clearing and is dropped.
  _services.pins.clearedPins(chat);

  const std::vector<ChatMessage>* left = window != windows.end() ? &window->second : nullptr;
  if (_links.isSaved(chat)) {
    _savedUpTo = std::max(_savedUpTo.value_or(upTo), upTo);
    std::erase_if(_savedDeleteUnconfirmed, [upTo](int64_t id) { return id <= upTo; });
    _settleSavedWatch();
    if (_links.savedInfo()) {
      SavedInfo info;
      for (const ChatMessage& message : left ? *left : std::vector<ChatMessage>()) {
        if (message.pending) continue;
        ++info.count;
        info.bytes += message.file ? message.file->size : 0;
        info.lastMessage = message;
      }
      _links.setSavedInfo(std::move(info));
    }
    _services.people.savedChanged();
    _services.people.loadSavedSoon();
  } else {
    ChatRows& rows = _links.rows();
    for (ChatSummary& row : rows) {
      if (row.info.id != chat) continue;
      if (row.lastMessage && !row.lastMessage->pending && row.lastMessage->id <= upTo) {
        row.lastMessage.reset();
        if (left && !left->empty()) row.lastMessage = left->back();
      }
      row.clearedAt = clearedAt ? *clearedAt : *instantFromMs(_clock.wallMs());
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ChatSummary& a, const ChatSummary& b) { return a.listDate() > b.listDate(); });
  }

  _dropInUse(chat, gone);
  _links.chatEdited(chat);
  _told(DeletedMessages{.chat = chat, .ids = gone, .upTo = upTo});
}

// ---- Chats that go away ------------------------------------------------------------------------------

void DeletesState::botDeleted(int64_t chat) {
  _links.chatRemoved(chat);
  _services.groups.tellGone(ChatGone{.chatId = chat, .group = false, .reason = "", .quiet = true});
  _links.recorder().dropChat(chat);
  // The chat's voice uploads and a recording held for it go with the voice side.
  _services.voiceOutbox.dropChat(chat);
  std::erase_if(_links.rows().list(), [chat](const ChatSummary& row) { return row.info.id == chat; });
  _services.history.forgetWindow(chat);
  _links.forgetProfile(chat);
  _links.dropUnread(chat);
  _changed();
}

}  // namespace plimo
