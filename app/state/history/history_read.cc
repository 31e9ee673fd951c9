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
#include "app/state/history/history_state.h"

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

void HistoryState::forgetChatNotification(int64_t chat) {
  _notificationsForgotten.emit("chat:" + std::to_string(chat));
}

void HistoryState::clearNotifications(const std::vector<int64_t>& chats) {
  for (int64_t chat : chats) forgetChatNotification(chat);
}

async::Task<void> HistoryState::markRead(int64_t chat, int64_t upTo) {
  if (_links.isSaved(chat) || _life.disposed()) co_return;
  // Reading the chat takes its notification away even when no mark needs to go out.
  forgetChatNotification(chat);
  auto window = _links.windows().find(chat);
  if (valueOr0(_links.unreadCounts(), chat) == 0 || window == _links.windows().end() || window->second.empty() ||
      _area.markingRead.contains(chat) || valueOr0(_links.readIds(), chat) >= upTo ||
      valueOr0(_area.readSent, chat) >= upTo) {
    co_return;
  }
  const int64_t newestBefore = newestFromOtherSide(window->second);
  _area.markingRead.insert(chat);
  const uint64_t g = _life.generation();
  try {
    Api& api = _routing.apiFor(chat);
    ReadState answer = co_await MessagesApi::markRead(api, chat, upTo);
    if (_life.current(g)) {
      _area.readSent[chat] = upTo;
      const int64_t readId = valueOr0(_links.readIds(), chat);
      // A newer mark applied meanwhile knows the count better than this answer.
      const int64_t unread = answer.readId < readId ? valueOr0(_links.unreadCounts(), chat) : answer.unread;
      // The live echo of this mark may have brought the count to zero first and cleared already.
      const bool hadUnread = valueOr0(_links.unreadCounts(), chat) > 0;
      _links.sawReads(chat, ReadState{answer.readId, answer.botReadId, unread});
      _recountArrivals(chat, upTo, newestBefore);
      auto count = _links.unreadCounts().find(chat);
      if (hadUnread && count != _links.unreadCounts().end() && count->second == 0) clearNotifications({chat});
    }
  } catch (const std::exception&) {
    // A mark that did not go out is sent again with the next one.
  }
  if (!_life.current(g)) co_return;
  _area.markingRead.erase(chat);
  _changed();
}

void HistoryState::_recountArrivals(int64_t chat, int64_t upTo, int64_t newestBefore) {
  auto window = _links.windows().find(chat);
  if (window == _links.windows().end() || newestFromOtherSide(window->second) <= newestBefore) return;
  // Messages of the other side that came in while the mark was out are still unread.
  const int64_t floor = std::max(upTo, valueOr0(_links.readIds(), chat));
  int64_t arrived = 0;
  for (const ChatMessage& message : window->second) {
    if (message.fromBot && !message.pending && message.id > floor && ++arrived == kUnreadRecount) break;
  }
  if (valueOr0(_links.unreadCounts(), chat) < arrived) _links.sawReads(chat, ReadState{0, 0, arrived});
}

void HistoryState::tookReadMark(int64_t chat, int64_t upTo) {
  _area.readSent[chat] = upTo;
  _owe();
}

}  // namespace plimo
