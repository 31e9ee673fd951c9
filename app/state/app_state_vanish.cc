// Vanishing messages: a message deleted while its chat is on screen stays in its window, marked
// vanishing, until the message list reports that its row has shrunk away, or until a 1 s fallback
// fires when no report comes. Reports and deletions of one loop turn are applied together: one
// fallback timer per turn, one flush per turn.
//
// Both the timers and the microtasks belong to the history area: a sign-out replaces the area, which
// stops the timers and makes the queued microtasks find their token gone.

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/async/microtask.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"

namespace plimo {

void AppState::_startVanishing(int64_t chat, int64_t messageId) {
  const app_state::HistoryArea::MessageRef ref{chat, messageId};
  _history.deletedIds.insert(ref);
  _history.vanishing.insert(ref);
  if (!_history.vanishTimers.contains(ref)) _history.vanishTimers[ref] = _vanishFallback();
}

std::shared_ptr<async::Timer> AppState::_vanishFallback() {
  if (_history.vanishBatchTimer) return _history.vanishBatchTimer;
  auto timer = std::make_shared<async::Timer>(_environment.clock());
  _history.vanishBatchTimer = timer;
  std::weak_ptr<int> token = _history.turnToken;
  std::weak_ptr<async::Timer> batch = timer;
  // The next loop turn gets a timer of its own.
  async::queueMicrotask([this, token, batch] {
    if (token.expired()) return;
    if (_history.vanishBatchTimer == batch.lock()) _history.vanishBatchTimer.reset();
  });
  async::Timer* raw = timer.get();
  // The timer belongs to the area's maps: it cannot fire once they dropped it.
  timer->start(kVanishFallback, [this, raw] {
    for (const auto& [ref, used] : _history.vanishTimers) {
      if (used.get() == raw) _history.vanishDone.insert(ref);
    }
    _flushVanished();
  });
  return timer;
}

void AppState::vanished(int64_t chat, int64_t messageId) {
  if (_history.vanishDone.empty()) {
    std::weak_ptr<int> token = _history.turnToken;
    async::queueMicrotask([this, token] {
      if (!token.expired()) _flushVanished();
    });
  }
  _history.vanishDone.insert({chat, messageId});
}

void AppState::_flushVanished() {
  if (_session.disposed) _history.vanishDone.clear();
  if (_history.vanishDone.empty()) return;
  const std::set<app_state::HistoryArea::MessageRef> done = std::exchange(_history.vanishDone, {});
  // Kept alive to the end: the timer that fired may be running this flush.
  std::vector<std::shared_ptr<async::Timer>> released;
  std::map<int64_t, std::set<int64_t>> gone;
  for (const auto& ref : done) {
    auto entry = _history.vanishTimers.find(ref);
    if (entry != _history.vanishTimers.end()) {
      std::shared_ptr<async::Timer> timer = std::move(entry->second);
      _history.vanishTimers.erase(entry);
      released.push_back(timer);
      bool shared = false;
      for (const auto& [other, used] : _history.vanishTimers) shared = shared || used == timer;
      if (!shared) timer->stop();
    }
    _history.vanishing.erase(ref);
    gone[ref.first].insert(ref.second);
  }
  for (const auto& entry : gone) {
    auto window = _chats.history.find(entry.first);
    if (window == _chats.history.end()) continue;
    const std::set<int64_t>& ids = entry.second;
    std::erase_if(window->second, [&ids](const ChatMessage& m) { return ids.contains(m.id); });
  }
  scheduleCacheWrite();
  notifyListeners();
}

}  // namespace plimo
