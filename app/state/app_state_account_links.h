#pragma once

// The state's side of the links of the synced preferences: the signed-in account, the bounded
// device store steps, the sync-limited preference request, the language read in, the whole state's
// notification, the toast, the unread total, the push registration, the home socket's return, the
// voices and the player's rate, and what a privacy, about or invite answer changes of the core.
// Only app_state_session.cc includes this, where the state makes the service.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/records/bot_info.h"
#include "app/records/chat_id.h"
#include "app/records/privacy.h"
#include "app/records/voice_list.h"
#include "app/state/account/account_prefs.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/files/file_outbox.h"
#include "app/state/folders/folders_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/session/session_steps.h"
#include "app/state/time_limit.h"
#include "app/state/voice/voice_state.h"

namespace plimo {

class AppState::Parts::AccountSide final : public AccountPrefsLinks {
 public:
  explicit AccountSide(AppState& state) : _state(state) {}

  std::optional<int64_t> account() const override { return signedInId(_state); }
  async::Task<std::optional<std::string>> readBounded(std::string key) override {
    return _state._sessionSteps->readBounded(std::move(key));
  }
  async::Task<bool> writeBounded(std::string key, std::string value) override {
    return app_state::boundedStep(_state._environment.clock(), kDeviceStoreLimit,
                                  _state._environment.keyValues().write(std::move(key), std::move(value)));
  }
  async::Task<Prefs> askPrefs() override { return _state._sessionSteps->syncRequest(AccountApi::prefs(*_state._api)); }
  async::Task<void> restoreLanguage() override { return _state._sessionSteps->restoreLanguage(); }
  void notify() override { _state.notifyListeners(); }
  void dropMemos() override { _state._memos.clear(); }
  void showError(const std::string& text) override { _state._errors.emit(text); }
  void unreadChanged() override { _state._chatsState->unreadShown().emit(_state.chatsState().totalUnread()); }
  async::Task<void> previewsChanged() override { return _state._parts->alertsState->sendDevice(); }
  void homeBack(bool prefsDue) override {
    // Chats whose first page failed while the server was out of reach load by themselves now.
    _state._parts->historyState->_retryFailedHistory("");
    _state._parts->foldersState->homeConnected();
    if (!prefsDue) return;
    // Notes saved on other devices while the socket was down.
    _state._tasks.add(_state._parts->peopleState->loadSaved());
    const int64_t own = _state.user()->id;
    if (_state._parts->historyState->hasOpenChat(own)) _state._tasks.add(_state._openQuietly(own));
  }
  const VoiceList* serverVoices() const override {
    const auto& voices = _state._parts->voiceState->voiceList();
    return voices ? &*voices : nullptr;
  }
  std::optional<std::string> voiceAlias(const std::string& voice) const override {
    return _state._parts->voiceState->_voiceAlias(voice);
  }
  bool readingAloud() const override { return _state._parts->voiceState->voicePlayerIfMade() != nullptr; }
  void setSpeechRate(double rate) override {
    if (auto* player = _state._parts->voiceState->voicePlayerIfMade()) player->setSpeechRate(rate);
  }
  async::Task<void> tookPrivacy(Privacy answer, bool askedReceipts) override {
    return _tookPrivacy(_state, std::move(answer), askedReceipts);
  }
  void tookAbout(std::string about) override {
    _state._sessionSteps->setUser(_state.user()->withAbout(std::move(about)));
    _state.notifyListeners();
  }
  void tookGroup(BotInfo group) override {
    _state.chatsState().bots().set(std::move(group));
    _state.notifyListeners();
  }

 private:
  static async::Task<void> _tookPrivacy(AppState& state, Privacy answer, bool askedReceipts) {
    const bool wereOn = state._chatsState->readReceiptsOn();
    state._chatsState->setReadReceiptsOn(answer.readReceipts);
    if (answer.readReceipts && (!wereOn || askedReceipts) && state._parts->fileOutbox->groupFilesOn()) {
      // The group read marks come back with the home server's chat list.
      co_await state._parts->refresher->refreshChats("");
    }
    if (!answer.readReceipts) {
      // Group read marks are shown only with receipts on.
      for (auto& [chat, mark] : state._chatsState->botReadMarks()) {
        if (!isGroupChat(chat) || mark == 0) continue;
        mark = 0;
        state.chatsState()._summaryChanged(chat);
      }
      state._parts->deviceCopies->scheduleCacheWrite();
      state.notifyListeners();
    }
  }

  AppState& _state;
};

}  // namespace plimo
