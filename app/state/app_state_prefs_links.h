#pragma once

// The state's side of the links of the theme sync and of the preferences service. The theme sync
// reaches the signed-in account, the settings in effect, the bounded device store reads, the
// settings write's answer and the error toast; a palette change of the bound controller is told to
// the core too: every view is drawn in its colours. The preferences service reaches the account,
// the saved-messages chat and the groups' bots. Only app_state_session.cc includes this, where the
// state makes both services.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/member.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/session/session_steps.h"
#include "app/state/theme/theme_sync.h"

namespace plimo {

class AppState::Parts::ThemeSide final : public ThemeSyncLinks {
 public:
  explicit ThemeSide(AppState& state) : _state(state) {}

  std::optional<int64_t> account() const override { return signedInId(_state); }
  UserSettings settings() const override { return _state._parts->accountPrefs->settings(); }
  async::Task<std::optional<std::string>> readBounded(std::string key) override {
    return _state._sessionSteps->readBounded(std::move(key));
  }
  void tookPrefs(const Prefs& answer) override {
    _state.owe(_state._coreChanges);
    _state._parts->accountPrefs->_tookPrefs(answer, true);
  }
  void showError(const std::string& text) override { _state._errors.emit(text); }
  void paletteChanged() override { _state.notifyListeners(); }

 private:
  AppState& _state;
};

class AppState::Parts::PrefsSide final : public PrefsLinks {
 public:
  explicit PrefsSide(AppState& state) : _state(state) {}

  bool signedIn() const override { return _state.user() != nullptr; }
  bool isSaved(int64_t chatId) const override { return _state.isSaved(chatId); }
  std::vector<int64_t> botsOf(int64_t groupId) const override {
    std::vector<int64_t> ids;
    if (const BotInfo* group = _state._chatsState->bots().find(groupId)) {
      for (const Member& member : group->members) {
        if (member.isBot) ids.push_back(member.id);
      }
    }
    return ids;
  }

 private:
  AppState& _state;
};

}  // namespace plimo
