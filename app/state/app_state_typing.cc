// Typing indicators: the user's activity sent to person chats on the home socket, rate-limited, and
// the indicators of people and bots kept until they expire.
//
// Outgoing limits: the same action goes out at most every 4 s, another one no sooner than 2 s after
// the last action, and no frame within 2 s of any frame of the chat; a "cancel" is sent only while
// the other side may still show the last action (less than 6 s), and only after an action was sent.

#include <memory>
#include <string>

#include "app/kit/json_read.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/pins/pins_state.h"

namespace plimo {

// ---- Outgoing ------------------------------------------------------------------------------------

void AppState::noteTyping(int64_t chatId, const std::string& action) {
  if (!_api->isPerson(chatId)) return;
  const int64_t now = _environment.clock().monotonicMs();
  if (action == "cancel") {
    auto sent = _typing.sentAt.find(chatId);
    if (sent == _typing.sentAt.end()) return;
    const int64_t at = sent->second;
    _typing.sentAt.erase(sent);
    _typing.sentKind.erase(chatId);
    // The other side's indicator has already gone by itself.
    if (now - at >= kTypingShown.count()) return;
  } else {
    if (auto sent = _typing.sentAt.find(chatId); sent != _typing.sentAt.end()) {
      const int64_t elapsed = now - sent->second;
      const bool same = _typing.sentKind[chatId] == action;
      if (elapsed < (same ? kTypingRepeat : kTypingSwitch).count()) return;
    }
    if (auto frame = _typing.frameAt.find(chatId);
        frame != _typing.frameAt.end() && now - frame->second < kTypingSwitch.count()) {
      return;
    }
    _typing.sentAt[chatId] = now;
    _typing.sentKind[chatId] = action;
  }
  _sendTyping(chatId, action);
}

void AppState::_sendTyping(int64_t chatId, const std::string& action) {
  _typing.frameAt[chatId] = _environment.clock().monotonicMs();
  if (_socket) _socket->send(Json{{"type", "typing"}, {"chat_id", chatId}, {"action", action}});
}

std::function<void()> AppState::personActivity(int64_t chatId, const std::string& action) {
  if (!_api->isPerson(chatId)) return [] {};
  const uint64_t token = ++_typing.activityTokens;
  _typing.activities[chatId].emplace_back(token, action);
  noteTyping(chatId, action);
  if (!_typing.activityTimers.contains(chatId)) {
    auto timer = std::make_shared<async::Timer>(_environment.clock());
    timer->startPeriodic(kTypingTick, [this, chatId] {
      auto running = _typing.activities.find(chatId);
      if (running != _typing.activities.end() && !running->second.empty()) {
        noteTyping(chatId, running->second.back().second);
      }
    });
    _typing.activityTimers.emplace(chatId, std::move(timer));
  }
  // The caller may hold the function past the state's end: the weak token tells.
  std::weak_ptr<int> life = _typing.life;
  auto done = std::make_shared<bool>(false);
  return [this, chatId, token, life, done] {
    if (*done || life.expired()) return;
    *done = true;
    auto running = _typing.activities.find(chatId);
    if (running == _typing.activities.end()) return;
    std::erase_if(running->second, [token](const auto& entry) { return entry.first == token; });
    if (!running->second.empty()) {
      noteTyping(chatId, running->second.back().second);
      return;
    }
    _typing.activities.erase(running);
    _typing.activityTimers.erase(chatId);
    if (!_session.disposed) noteTyping(chatId, "cancel");
  };
}

// ---- Incoming ------------------------------------------------------------------------------------

bool AppState::isTyping(int64_t chatId) const {
  auto found = _typing.until.find(chatId);
  return found != _typing.until.end() && found->second > _environment.clock().monotonicMs();
}

std::string AppState::typingKind(int64_t chatId) const {
  auto found = _typing.kinds.find(chatId);
  return found == _typing.kinds.end() ? "typing" : found->second;
}

void AppState::_personTyping(int64_t chatId, const std::string& action) {
  if (action == "cancel") {
    if (_typing.until.erase(chatId) == 0) return;
  } else {
    _typing.until[chatId] = _environment.clock().monotonicMs() + kTypingShown.count();
    _typing.kinds[chatId] = action;
  }
  _scheduleTypingSweep();
  _typingTick.set(_typingTick.value() + 1);
}

void AppState::_botTyping(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  const std::string action = kit::asString(kit::memberOrNull(frame, "action")).value_or("typing");
  if (action == "cancel") {
    _typing.until.erase(*chat);
  } else {
    _typing.until[*chat] = _environment.clock().monotonicMs() + kTypingShown.count();
    _typing.kinds[*chat] = action;
  }

  _pinsState->takeWork(*chat, frame);
  if (action != "cancel") _voiceChatTyping(*chat, kit::asString(kit::memberOrNull(frame, "status")).value_or(""));
  _scheduleTypingSweep();
  changed(_botTypingChanges);
}

void AppState::_scheduleTypingSweep() {
  if (_socket && !_typing.until.empty()) {
    if (!_typing.sweep) _typing.sweep = std::make_shared<async::Timer>(_environment.clock());
    if (!_typing.sweep->running()) _typing.sweep->startPeriodic(kTypingTick, [this] { _sweepTyping(); });
  } else if (_typing.sweep) {
    _typing.sweep->stop();
  }
}

void AppState::_sweepTyping() {
  const int64_t now = _environment.clock().monotonicMs();
  bool removed = false;
  bool onlyPeople = true;
  for (auto it = _typing.until.begin(); it != _typing.until.end();) {
    if (it->second < now) {
      removed = true;
      onlyPeople = onlyPeople && _api->isPerson(it->first);
      it = _typing.until.erase(it);
    } else {
      ++it;
    }
  }
  _scheduleTypingSweep();
  if (!removed) return;
  if (onlyPeople) {
    _typingTick.set(_typingTick.value() + 1);
  } else {
    changed(_botTypingChanges);
  }
}

// ---- Life cycle ------------------------------------------------------------------------------------

void AppState::_forgetTyping() {
  if (_typing.sweep) _typing.sweep->stop();
}

void AppState::_stopTyping() {
  if (_typing.sweep) _typing.sweep->stop();
  for (auto& [chat, timer] : _typing.activityTimers) timer->stop();
  _typing.activityTimers.clear();
}

}  // namespace plimo
