/*
 * Turns the calls side's requests into calls on the state's other services, so that code written
 * against CallsLinks needs no access to AppState itself. Nothing is cached: each override looks
 * its target up through the state when called, so a part has to exist by the first call that uses
 * it, not when this object is built.
 */
#pragma once

// The state's side of the call service: what CallsState reaches of the areas still inside AppState.
// Only the file that makes the state includes it.

#include <algorithm>

#include "app/records/chat_id.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/people/people_state.h"
#include "app/state/session/session_steps.h"
#include "app/state/update/update_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"

namespace plimo {

class AppState::Parts::CallsSide final : public CallsLinks {
 public:
  explicit CallsSide(AppState& state) : _state(state) {}

  // The optional can be empty, so test it before reading the account.
  const std::optional<Account>& account() const override { return _state._sessionSteps->user(); }
  bool foreground() const override { return _state.health().foreground(); }
  bool homeSocketUp() const override { return _state.health().homeSocketUp(); }
  void checkHomeLine(async::Millis patience) override {
    if (LiveSocket* socket = _state._parts->originsState->homeSocket()) socket->wake(patience);
  }
  // Without a home socket the frame is dropped, neither queued nor reported to the caller.
  void sendHome(const Json& frame) override {
    if (LiveSocket* socket = _state._parts->originsState->homeSocket()) socket->send(frame);
  }
  void endVoiceChat() override { _state._parts->voiceChatState->endVoiceChat(); }
  void endVoiceChatForRoom() override { _state._parts->voiceChatState->endForRoom(); }
  // The send runs as a task held by the state, so this returns without waiting and its outcome
  // does not come back here.
  void sendVoipToken(const std::string& token, const std::string& env) override {
    _state._tasks.add(_state._parts->alertsState->sendVoipToken(token, env));
  }
  voice::AudioDevices& audioDevices() override { return _state._parts->voiceState->audioDevices(); }
  bool isBlocked(int64_t accountId) const override { return _state._parts->peopleState->isBlocked(accountId); }
  void checkForUpdate() override { _state._tasks.add(_state._parts->updateState->checkForUpdate()); }
  const std::vector<ChatSummary>& chats() const override { return _state.chatsState().chats(); }
  // One group chat on screen is enough; other chats on screen do not count.
  bool groupChatShown() const override {
    return _state._parts->historyState->anyOnScreen([](int64_t chat) { return isGroupChat(chat); });
  }

 private:
  // Borrowed, not owned: the state must outlive this object.
  AppState& _state;
};

}  // namespace plimo
