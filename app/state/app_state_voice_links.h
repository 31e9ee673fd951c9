/*
 * Two adapters turn the link calls of playback and voice chat into calls on the state's parts.
 * Both hold just a reference to the state and cache nothing, so an answer is as fresh as the call,
 * and the state has to outlive them. Reads go to the part that owns the data. A heard mark or a
 * new transcript changes its part first and notifies the state's listeners afterwards. A voice
 * chat also gets its driver's links and its subscription to state changes here.
 */
#pragma once

// The state's side of the playback and voice chat services: what VoiceState and VoiceChatState
// reach of the areas still inside AppState. Only the file that makes the state includes it.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/events/live_events.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_chat_state_links.h"
#include "app/state/calls/calls_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recording_session.h"

namespace plimo {

class AppState::Parts::VoiceSide final : public VoiceLinks {
 public:
  explicit VoiceSide(AppState& state) : _state(state) {}

  const Account* account() const override { return _state.user(); }
  UserSettings settings() const override { return _state._parts->accountPrefs->settings(); }
  const BotInfo* bot(int64_t chatId) const override { return _state._chatsState->bots().find(chatId); }
  // Null means the chat has no window; a window without messages gives an empty vector instead.
  // The pointer leads into the chats' own map, so do not keep it across changes there.
  const std::vector<ChatMessage>* history(int64_t chatId) const override {
    auto found = _state._chatsState->windows().find(chatId);
    return found == _state._chatsState->windows().end() ? nullptr : &found->second;
  }
  bool isDeleted(int64_t chatId, int64_t messageId) const override { return _state._parts->historyState->isDeleted(chatId, messageId); }
  void heard(int64_t chatId, int64_t messageId) override {
    // Listeners are told only if the mark was reported as set, which spares a redraw for a
    // repeated one.
    if (_state._parts->liveEvents->markListened(chatId, messageId)) _state.notifyListeners();
  }
  void warn(const std::string& text) override { _state._warnings.emit(text); }
  async::Task<void> saveVoiceSettings(Json changes) override { return _state._parts->accountPrefs->saveVoiceSettings(std::move(changes)); }
  bool micHeld() const override {
    // A session that was not made yet counts as a free microphone, and asking does not make one.
    voice::VoiceSession* session = _state._parts->voiceOutbox->voiceIfMade();
    return session && session->micHeld();
  }
  bool hasOpenChat(int64_t chatId) const override { return _state._parts->historyState->hasOpenChat(chatId); }
  // The serving store is confirmed before the message is put in, and listeners are told last, so
  // they find the changed message in place.
  void takeTranscript(int64_t chatId, const ChatMessage& changed, const std::string& servedBy) override {
    _state._parts->deviceCopies->confirmStoreHome(chatId, servedBy);
    _state.chatsState()._upsert(changed, false, servedBy);
    _state.notifyListeners();
  }
  const std::vector<std::pair<std::string, Json>>& localVoiceSettings() const override {
    return _state._parts->accountPrefs->voiceLocal();
  }

 private:
  AppState& _state;
};

class AppState::Parts::VoiceChatsSide final : public VoiceChatsLinks {
 public:
  explicit VoiceChatsSide(AppState& state) : _state(state) {}

  const Account* account() const override { return _state.user(); }
  UserSettings settings() const override { return _state._parts->accountPrefs->settings(); }
  const BotInfo* bot(int64_t chatId) const override { return _state.chatsState().bots().find(chatId); }
  bool isSaved(int64_t chatId) const override { return _state.isSaved(chatId); }
  bool isBlocked(int64_t chatId) const override { return _state._parts->peopleState->isBlocked(chatId); }
  bool roomBusy() const override { return _state._parts->callsState->roomBusy(); }
  bool homeSocketUp() const override { return _state._parts->health->homeSocketUp(); }
  bool micHeld() const override {
    voice::VoiceSession* session = _state._parts->voiceOutbox->voiceIfMade();
    return session && session->micHeld();
  }
  // Reaches the session without the null test that `micHeld` makes, so ask `micHeld` first.
  async::Task<void> stopTake() override { return _state._parts->voiceOutbox->voice().stopToReview(); }
  voice::VoiceClipFiles& clipFiles() override { return _state._parts->voiceOutbox->clipFiles(); }
  // Generation and account are fixed when the links are made. The background is a plain pointer
  // that the links do not own, so the caller keeps it alive while they use it.
  std::unique_ptr<voice_chat::VoiceChatLinks> chatLinks(uint64_t generation, int64_t accountId,
                                                        voice_chat::VoiceChatBackground* background) override {
    auto links = std::make_unique<VoiceChatStateLinks>(_state, generation, accountId);
    links->background = background;
    return links;
  }
  // The caller must disconnect the returned connection itself; dropping a `sigc::connection` does
  // not end the subscription.
  sigc::connection onStateChanged(std::function<void()> changed) override {
    return _state.signalChanged().connect(std::move(changed));
  }

 private:
  AppState& _state;
};

}  // namespace plimo
