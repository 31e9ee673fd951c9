// Typing indicators: the user's activity sent to person chats on the home socket, rate-limited, and
// the indicators of people and bots kept until they expire.
//
// Outgoing limits: the same action goes out at most every 4 s, another one no sooner than 2 s after
// the last action, and no frame within 2 s of any frame of the chat; a "cancel" is sent only while
// the other side may still show the last action (less than 6 s), and only after an action was sent.

#include <memory>
#include <string>

#include "app/state/typing/typing_state.h"

#include "app/api/api.h"

namespace plimo {

TypingState::TypingState(StateLife& life, Api& home, async::Clock& clock, TypingLinks& links)
    : _life(life), _home(home), _clock(clock), _links(links) {}

TypingState::~TypingState() = default;

AreaNotifier& TypingState::changesOf(int64_t chatId) {
  std::unique_ptr<AreaNotifier>& notifier = _chatChanges[chatId];
  if (!notifier) notifier = std::make_unique<AreaNotifier>();
  return *notifier;
}

void TypingState::_owe(int64_t chatId) {
  if (auto found = _chatChanges.find(chatId); found != _chatChanges.end()) _life.owe(*found->second);
}

// ---- Outgoing ------------------------------------------------------------------------------------

void TypingState::noteTyping(int64_t chatId, const std::string& action) {
  if (!_home.isPerson(chatId)) return;
  const int64_t now = _clock.monotonicMs();
  if (action == "cancel") {
    auto sent = _sentAt.find(chatId);
    if (sent == _sentAt.end()) return;
    const int64_t at = sent->second;
    _sentAt.erase(sent);
    _sentKind.erase(chatId);
    // The other side's indicator has already gone by itself.
    if (now - at >= kTypingShown.count()) return;
  } else {
    if (auto sent = _sentAt.find(chatId); sent != _sentAt.end()) {
      const int64_t elapsed = now - sent->second;
      const bool same = _sentKind[chatId] == action;
      if (elapsed < (same ? kTypingRepeat : kTypingSwitch).count()) return;
    }
    if (auto frame = _frameAt.find(chatId); frame != _frameAt.end() && now - frame->second < kTypingSwitch.count()) {
      return;
    }
    _sentAt[chatId] = now;
    _sentKind[chatId] = action;
  }
  _send(chatId, action);
}

void TypingState::_send(int64_t chatId, const std::string& action) {
  _frameAt[chatId] = _clock.monotonicMs();
  _links.sendHome(Json{{"type", "typing"}, {"chat_id", chatId}, {"action", action}});
}

std::function<void()> TypingState::personActivity(int64_t chatId, const std::string& action) {
  if (!_home.isPerson(chatId)) return [] {};
  const uint64_t token = ++_activityTokens;
  _activities[chatId].emplace_back(token, action);
  noteTyping(chatId, action);
  if (!_activityTimers.contains(chatId)) {
    auto timer = std::make_shared<async::Timer>(_clock);
    timer->startPeriodic(kTypingTick, [this, chatId] {
      auto running = _activities.find(chatId);
      if (running != _activities.end() && !running->second.empty()) {
        noteTyping(chatId, running->second.back().second);
      }
    });
    _activityTimers.emplace(chatId, std::move(timer));
  }
  // The caller may hold the function past the state's end: the weak token tells.
  std::weak_ptr<int> alive = _alive;
  auto done = std::make_shared<bool>(false);
  return [this, chatId, token, alive, done] {
    if (*done || alive.expired()) return;
    *done = true;
    auto running = _activities.find(chatId);
    if (running == _activities.end()) return;
    std::erase_if(running->second, [token](const auto& entry) { return entry.first == token; });
    if (!running->second.empty()) {
      noteTyping(chatId, running->second.back().second);
      return;
    }
    _activities.erase(running);
    _activityTimers.erase(chatId);
    if (!_life.disposed()) noteTyping(chatId, "cancel");
  };
}

void TypingState::messageSent(int64_t chatId) { _sentAt.erase(chatId); }

// ---- Incoming ------------------------------------------------------------------------------------

bool TypingState::isTyping(int64_t chatId) const {
  auto found = _until.find(chatId);
  return found != _until.end() && found->second > _clock.monotonicMs();
}

std::string TypingState::typingKind(int64_t chatId) const {
  auto found = _kinds.find(chatId);
  return found == _kinds.end() ? "typing" : found->second;
}

void TypingState::personTyping(int64_t chatId, const std::string& action) {
  if (action == "cancel") {
    if (_until.erase(chatId) == 0) return;
  } else {
    _until[chatId] = _clock.monotonicMs() + kTypingShown.count();
    _kinds[chatId] = action;
  }
  scheduleSweep();
  _typingTick.set(_typingTick.value() + 1);
}

void TypingState::botTyping(int64_t chatId, const std::string& action) {
  if (action == "cancel") {
    _until.erase(chatId);
  } else {
    _until[chatId] = _clock.monotonicMs() + kTypingShown.count();
    _kinds[chatId] = action;
  }
  _owe(chatId);
  scheduleSweep();
}

void TypingState::messageArrived(int64_t chatId) {
  if (_until.erase(chatId) > 0) _owe(chatId);
  scheduleSweep();
}

void TypingState::scheduleSweep() {
  if (_links.hasHomeSocket() && !_until.empty()) {
    if (!_sweepTimer) _sweepTimer = std::make_shared<async::Timer>(_clock);
    if (!_sweepTimer->running()) _sweepTimer->startPeriodic(kTypingTick, [this] { _sweep(); });
  } else if (_sweepTimer) {
    _sweepTimer->stop();
  }
}

void TypingState::_sweep() {
  const int64_t now = _clock.monotonicMs();
  bool person = false, bot = false;
  for (auto it = _until.begin(); it != _until.end();) {
    if (it->second < now) {
      if (_home.isPerson(it->first)) {
        person = true;
      } else {
        bot = true;
        _owe(it->first);
      }
      it = _until.erase(it);
    } else {
      ++it;
    }
  }
  scheduleSweep();
  // People's marks are told by the tick, bots' by the area: a sweep that ended both tells both.
  if (person) _typingTick.set(_typingTick.value() + 1);
  if (bot) _life.changed(_changes);
}

// ---- Life cycle ------------------------------------------------------------------------------------

void TypingState::forgetAll() {
  if (_sweepTimer) _sweepTimer->stop();
}

void TypingState::stop() {
  if (_sweepTimer) _sweepTimer->stop();
  for (auto& [chat, timer] : _activityTimers) timer->stop();
  _activityTimers.clear();
}

}  // namespace plimo
