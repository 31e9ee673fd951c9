/*
 * Finds the greatest settled id on screen and sends it as the read mark at a limited pace. A check
 * that comes too early leaves one timer behind, which runs the same check with a fresh look.
 */
#include "app/message_list/read_marks.h"

#include <algorithm>
#include <unordered_set>

namespace plimo::message_list {

int64_t seenId(const std::vector<ChatMessage>& history, const std::vector<int64_t>& visibleIds) {
  const std::unordered_set<int64_t> visible(visibleIds.begin(), visibleIds.end());
  int64_t seen = 0;
  for (const ChatMessage& m : history) {
    if (!m.pending && visible.contains(m.id)) seen = std::max(seen, m.id);
  }
  return seen;
}

void ReadMarks::check() {
  const ReadMarkLook look = _look();
  if (look.screenGone || look.opening || look.keepingAnchor) return;
  if (!look.windowActive || look.covered) return;
  if (look.unreadCount == 0) return;
  // Below the live head without an opening read mark, the unread messages are not in this window.
  if (look.hasNewer && !look.hasOpenReadId) return;
  // Also ends the check when nothing settled is visible, as seenId is then 0.
  if (look.readId >= look.seenId) return;
  const int64_t now = _clock.monotonicMs();
  // Before the first mark, 1000 exceeds the pace, so that mark goes out at once.
  const int64_t since = _lastMarkAt ? now - *_lastMarkAt : 1000;
  if (since >= kPace.count()) {
    _timer.stop();
    _lastMarkAt = now;
    _send(look.seenId);
    return;
  }
  if (_timer.running()) return;
  // 200 ms after a mark, the timer waits the remaining 400.
  _timer.start(async::Millis(kPace.count() - since), [this] { check(); });
}

}  // namespace plimo::message_list
