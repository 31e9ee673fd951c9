// Marking a chat read from its row: up to the row's last message, through the chat's home server.

#include <functional>
#include <string>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/records/read_state.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/history/history_state.h"

namespace plimo {

async::Task<void> AppState::readAll(int64_t chatId) {
  const ChatSummary* row = _rowOf(chatId);
  if (!row || !row->lastMessage) co_return;
  const int64_t upTo = row->lastMessage->id;
  const uint64_t g = _session.generation;
  std::function<async::Task<ReadState>(Api&)> mark = [chatId, upTo](Api& api) {
    return MessagesApi::markRead(api, chatId, upTo);
  };
  try {
    std::pair<ReadState, std::string> answered = co_await routedAt<ReadState>(chatId, std::move(mark));
    if (!_current(g)) co_return;
    // The live echo of this mark may have brought the count to zero first and cleared already.
    const auto before = _chats.unread.find(chatId);
    const bool hadUnread = before != _chats.unread.end() && before->second > 0;
    _sawReads(chatId, answered.first);
    _historyState->tookReadMark(chatId, upTo);
    auto count = _chats.unread.find(chatId);
    if (hadUnread && count != _chats.unread.end() && count->second == 0) _historyState->clearNotifications({chatId});
  } catch (const ApiException& e) {
    if (!_current(g)) co_return;
    _errors.emit(e.error);
  }
  notifyListeners();
}

}  // namespace plimo
