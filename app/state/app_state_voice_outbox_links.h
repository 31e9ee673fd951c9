/*
 * Passes the voice outbox's calls on to the chats, the file outbox, the general outbox, history
 * and playback. Changes to shown messages go into the chats at once, while the notice to listeners
 * is left owed on the core's changes. Staged ids and the send chain come from the general outbox,
 * so voice sends share its numbering and order. The object holds just a reference to the state,
 * which must outlive it.
 */
#pragma once

// The state's side of the voice outbox: what VoiceOutbox reaches of the areas still inside AppState.
// Only the file that makes the state includes it.

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/files/file_outbox.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo {

class AppState::Parts::VoiceOutboxSide final : public VoiceOutboxLinks {
 public:
  explicit VoiceOutboxSide(AppState& state) : _state(state) {}

  std::optional<int64_t> voiceAccount() const override { return signedInId(_state); }
  bool isPerson(int64_t chat) override { return _state._api->isPerson(chat); }
  void notePerson(int64_t chat) override { _state._api->session().people.insert(chat); }
  bool groupFilesOn() const override { return _state._parts->fileOutbox->groupFilesOn(); }
  void checkGroupFiles(int64_t chat) const override { _state._parts->fileOutbox->_checkGroupFiles(chat); }
  bool canRetryFiles(int64_t chat) const override { return _state._parts->fileOutbox->canRetryFiles(chat); }
  // Searches the loaded window alone: false can mean that the chat has no window or that the
  // message lies outside it.
  bool showsMessage(int64_t chat, int64_t messageId) const override {
    auto window = _state._chatsState->windows().find(chat);
    if (window == _state._chatsState->windows().end()) return false;
    for (const ChatMessage& shown : window->second) {
      if (shown.id == messageId) return true;
    }
    return false;
  }
  // The counter is the general outbox's own, so staged voice messages do not repeat its ids. A
  // local id of 5 gives `kStagedIdBase + 5`.
  int64_t nextStagedId() override { return Outbox::kStagedIdBase + _state._parts->outbox->nextLocalId(); }
  // The chats' messages are the core's: its listeners are told with the outbox's next change.
  void showStaged(const ChatMessage& message) override {
    _state.chatsState()._upsert(message);
    _state.owe(_state._coreChanges);
  }
  void dropStaged(const ChatMessage& message) override {
    _state.chatsState()._drop(message);
    _state.owe(_state._coreChanges);
  }
  // Like the staged calls above, this changes the chats now and leaves the notice owed.
  void sentVoice(const ChatMessage& message) override {
    _state.chatsState()._sent(message);
    _state.owe(_state._coreChanges);
  }
  void forgetStoreUpload(const std::string& uploadId) override {
    _state._parts->fileOutbox->forgetUpload(uploadId);
  }
  // The step is queued with the general outbox's sends for that chat, so a voice message keeps its
  // place among them.
  async::Task<void> chainSend(int64_t chat, std::function<async::Task<void>()> step) override {
    return _state._parts->outbox->chainSend(chat, std::move(step));
  }
  // A weak token: once it has expired, the outbox it came from is gone and a resumed send should
  // not touch it.
  std::weak_ptr<int> sendsLife() override { return _state._parts->outbox->lifeToken(); }
  bool showsOlderWindow(int64_t chat) const override { return _state._parts->historyState->isDetached(chat); }
  async::Task<void> reopenNewest(int64_t chat) override { return _state._parts->historyState->openChat(chat, true); }
  bool hasFileStore() const override { return _state._parts->fileOutbox->hasFileStore(); }
  int64_t largestFile() const override { return _state._parts->fileOutbox->largestFile(); }
  StoreUpload& storeUpload(Api& api) override { return _state._parts->fileOutbox->storeUpload(api); }
  bool voiceAutoText() const override { return _state._parts->accountPrefs->settings().voiceAutoText; }
  void warn(const std::string& text) override { _state._warnings.emit(text); }
  // Builds the refusal and returns it; throwing is left to the caller.
  ApiException groupFilesRefusal() const override { return FileOutbox::_groupFilesUnsupported(); }
  void voiceChatDelivered(const std::string& clientId, const std::optional<ChatMessage>& message) override {
    _state._parts->voiceChatState->delivered(clientId, message);
  }
  // There is one slot, so a second call replaces the first function. The voice state keeps it, so
  // what it captures must live as long as it can be called.
  void playStagedFrom(std::function<std::optional<std::string>(const ChatMessage&)> clipOf) override {
    _state._parts->voiceState->stagedVoiceClip = std::move(clipOf);
  }
  voice::AudioDevices& audioDevices() override { return _state._parts->voiceState->audioDevices(); }
  async::Task<void> pausePlayback() override { return _state._parts->voiceState->pausePlayback(); }
  async::Task<void> stopVoicePreview() override { return _state._parts->voiceState->stopVoicePreview(); }

 private:
  AppState& _state;
};

}  // namespace plimo
