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
#include "app/state/history/history_state.h"

namespace plimo {

void HistoryState::startVanishing(int64_t chat, int64_t messageId) {
  const MessageRef ref{chat, messageId};
  _area.deletedIds.insert(ref);
  _area.vanishing.insert(ref);
  if (!_area.vanishTimers.contains(ref)) _area.vanishTimers[ref] = _vanishFallback();
  _owe();
}

void HistoryState::dropVanishing(const MessageRef& ref) {
  if (auto timer = _area.vanishTimers.find(ref); timer != _area.vanishTimers.end()) {
    std::shared_ptr<async::Timer> used = std::move(timer->second);
    _area.vanishTimers.erase(timer);
    bool shared = false;
    for (const auto& [other, held] : _area.vanishTimers) shared = shared || held == used;
    if (!shared) used->stop();
  }
  _area.vanishDone.erase(ref);
  _area.vanishing.erase(ref);
  _owe();
}

size_t HistoryState::vanishTimerCount() const {
  std::set<const async::Timer*> timers;
  for (const auto& [ref, timer] : _area.vanishTimers) timers.insert(timer.get());
  return timers.size();
}

std::shared_ptr<async::Timer> HistoryState::_vanishFallback() {
  if (_area.vanishBatchTimer) return _area.vanishBatchTimer;
  auto timer = std::make_shared<async::Timer>(_clock);
  _area.vanishBatchTimer = timer;
  std::weak_ptr<int> token = _area.turnToken;
  std::weak_ptr<async::Timer> batch = timer;
  // The next loop turn gets a timer of its own.
  async::queueMicrotask([this, token, batch] {
    if (token.expired()) return;
    if (_area.vanishBatchTimer == batch.lock()) _area.vanishBatchTimer.reset();
  });
  async::Timer* raw = timer.get();
  // The timer belongs to the area's maps: it cannot fire once they dropped it.
  timer->start(kVanishFallback, [this, raw] {
    for (const auto& [ref, used] : _area.vanishTimers) {
      if (used.get() == raw) _area.vanishDone.insert(ref);
    }
    _flushVanished();
  });
  return timer;
}

void HistoryState::vanished(int64_t chat, int64_t messageId) {
  if (_area.vanishDone.empty()) {
    std::weak_ptr<int> token = _area.turnToken;
    async::queueMicrotask([this, token] {
      if (!token.expired()) _flushVanished();
    });
  }
  _area.vanishDone.insert({chat, messageId});
}

void HistoryState::_flushVanished() {
  if (_life.disposed()) _area.vanishDone.clear();
  if (_area.vanishDone.empty()) return;
  const std::set<MessageRef> done = std::exchange(_area.vanishDone, {});
  // Kept alive to the end: the timer that fired may be running this flush.
  std::vector<std::shared_ptr<async::Timer>> released;
  std::map<int64_t, std::set<int64_t>> gone;
  for (const auto& ref : done) {
    auto entry = _area.vanishTimers.find(ref);
    if (entry != _area.vanishTimers.end()) {
      std::shared_ptr<async::Timer> timer = std::move(entry->second);
      _area.vanishTimers.erase(entry);
      released.push_back(timer);
      bool shared = false;
      for (const auto& [other, used] : _area.vanishTimers) shared = shared || used == timer;
      if (!shared) timer->stop();
    }
    _area.vanishing.erase(ref);
    gone[ref.first].insert(ref.second);
  }
  for (const auto& entry : gone) {
    auto window = _links.windows().find(entry.first);
    if (window == _links.windows().end()) continue;
    const std::set<int64_t>& ids = entry.second;
    std::erase_if(window->second, [&ids](const ChatMessage& m) { return ids.contains(m.id); });
  }
  _links.scheduleCacheWrite();
  _changed();
}

}  // namespace plimo
