// Read marks: telling a chat's home server how far the user has read, at most one mark per chat in
// flight and never one that is not newer than what is known; and the desktop notifications that
// reading takes away.

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/records/read_state.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {
namespace {

int64_t valueOr0(const std::map<int64_t, int64_t>& values, int64_t chat) {
  auto found = values.find(chat);
  return found == values.end() ? 0 : found->second;
}

// The newest message of the other side in the window; 0 when none.
int64_t newestFromOtherSide(const std::vector<ChatMessage>& window) {
  int64_t newest = 0;
  for (const ChatMessage& message : window) {
    if (message.fromBot && !message.pending) newest = std::max(newest, message.id);
  }
  return newest;
}

}  // namespace

void AppState::_forgetChatNotification(int64_t chat) { _notificationsForgotten.emit("chat:" + std::to_string(chat)); }

void AppState::_clearNotifications(const std::vector<int64_t>& chats) {
  for (int64_t chat : chats) _forgetChatNotification(chat);
}

async::Task<void> AppState::markRead(int64_t chat, int64_t upTo) {
  if (isSaved(chat) || _session.disposed) co_return;
  // Reading the chat takes its notification away even when no mark needs to go out.
  _forgetChatNotification(chat);
  auto window = _chats.history.find(chat);
  if (valueOr0(_chats.unread, chat) == 0 || window == _chats.history.end() || window->second.empty() ||
      _history.markingRead.contains(chat) || valueOr0(_chats.readIds, chat) >= upTo ||
      valueOr0(_history.readSent, chat) >= upTo) {
    co_return;
  }
  const int64_t newestBefore = newestFromOtherSide(window->second);
  _history.markingRead.insert(chat);
  const uint64_t g = _session.generation;
  try {
    Api& api = apiFor(chat);
    ReadState answer = co_await MessagesApi::markRead(api, chat, upTo);
    if (_current(g)) {
      _history.readSent[chat] = upTo;
      const int64_t readId = valueOr0(_chats.readIds, chat);
      // A newer mark applied meanwhile knows the count better than this answer.
      const int64_t unread = answer.readId < readId ? valueOr0(_chats.unread, chat) : answer.unread;
      // The live echo of this mark may have brought the count to zero first and cleared already.
      const bool hadUnread = valueOr0(_chats.unread, chat) > 0;
      _sawReads(chat, ReadState{answer.readId, answer.botReadId, unread});
      _recountArrivals(chat, upTo, newestBefore);
      auto count = _chats.unread.find(chat);
      if (hadUnread && count != _chats.unread.end() && count->second == 0) _clearNotifications({chat});
    }
  } catch (const std::exception&) {
    // A mark that did not go out is sent again with the next one.
  }
  if (!_current(g)) co_return;
  _history.markingRead.erase(chat);
  notifyListeners();
}

void AppState::_recountArrivals(int64_t chat, int64_t upTo, int64_t newestBefore) {
  auto window = _chats.history.find(chat);
  if (window == _chats.history.end() || newestFromOtherSide(window->second) <= newestBefore) return;
  // Messages of the other side that came in while the mark was out are still unread.
  const int64_t floor = std::max(upTo, valueOr0(_chats.readIds, chat));
  int64_t arrived = 0;
  for (const ChatMessage& message : window->second) {
    if (message.fromBot && !message.pending && message.id > floor && ++arrived == kUnreadRecount) break;
  }
  if (valueOr0(_chats.unread, chat) < arrived) _sawReads(chat, ReadState{0, 0, arrived});
}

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
    _history.readSent[chatId] = upTo;
    auto count = _chats.unread.find(chatId);
    if (hadUnread && count != _chats.unread.end() && count->second == 0) _clearNotifications({chatId});
  } catch (const ApiException& e) {
    if (!_current(g)) co_return;
    _errors.emit(e.error);
  }
  notifyListeners();
}

}  // namespace plimo
