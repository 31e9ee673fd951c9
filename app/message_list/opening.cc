/*
 * Works out where a chat with unread messages opens: the read id to look for, the older pages to
 * load and the place of the divider. The history runs oldest first, so its front tells how far
 * back the window reaches.
 */
#include "app/message_list/opening.h"

#include <algorithm>

namespace plimo::message_list {

std::optional<int64_t> openingReadId(int64_t unreadCount, std::optional<int64_t> readId) {
  if (unreadCount <= 0) return std::nullopt;
  return readId.value_or(0);
}

bool coversReadMark(const std::vector<ChatMessage>& history, std::optional<bool> reachedOldest, int64_t readId) {
  if (reachedOldest == true) return true;
  return !history.empty() && readId >= history.front().id;
}

std::optional<int64_t> firstUnreadId(const std::vector<ChatMessage>& history, int64_t readId) {
  for (const ChatMessage& m : history) {
    if (m.fromBot && m.id > readId) return m.id;
  }
  return std::nullopt;
}

async::Task<bool> pageToReadMark(int64_t readId, OlderPages pages) {
  int loaded = 0;
  while (pages.current()) {
    const std::vector<ChatMessage>& history = pages.history();
    if (pages.reachedOldest() == true || history.empty() || readId >= history.front().id) break;
    if (readId < 1 && loaded >= kBlindOpeningPages) break;
    const int64_t oldest = history.front().id;
    co_await pages.loadOlder();
    ++loaded;
    // Asked for again because the wait may have changed the history; an unchanged front id means
    // nothing older came in.
    const std::vector<ChatMessage>& after = pages.history();
    if (after.empty() || after.front().id == oldest) break;
  }
  co_return coversReadMark(pages.history(), pages.reachedOldest(), readId);
}

double unreadDividerTop(double viewTop, double topInset, std::optional<double> olderRowHeight) {
  // With a view top of 100, an inset of 20 and an older row of 200, this is 100 + 20 + 8 + 120 =
  // 248.
  return viewTop + topInset + 8 + std::min(120.0, olderRowHeight.value_or(0));
}

}  // namespace plimo::message_list
