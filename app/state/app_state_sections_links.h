/*
 * Adapts the application state to the links interface that the home sections read from and report
 * to. Requests are passed on to the part of the state that owns the data, and the object itself
 * holds nothing but a reference to the state. Several reads hand out references into live data, so
 * they follow later changes. Errors, read changes and memoised badges go through the state's own
 * error signal, listeners and memo store.
 */
#pragma once

// The state's side of the home sections: the rows, the chat map, the read marks, the preferences,
// the missed calls, and the state's errors and memoised values. Only app_state_session.cc includes
// this, where the state makes its home sections.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/calls/calls_state.h"
#include "app/state/sections/home_sections.h"

namespace plimo {

class AppState::Parts::SectionsSide final : public HomeSectionsLinks {
 public:
  explicit SectionsSide(AppState& state) : _state(state) {}

  const std::vector<ChatSummary>& chatRows() const override { return _state.chatsState().chats(); }
  const ChatSummary* rowOf(int64_t chatId) const override { return _state.chatsState()._rowOf(chatId); }
  const BotInfo* profileOf(int64_t id) const override { return _state._chatsState->bots().find(id); }
  const std::optional<SavedInfo>& savedInfo() const override { return _state._chatsState->savedInfo(); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state.chatsState().unreadCounts(); }
  std::optional<int64_t> ownId() const override { return signedInId(_state); }
  bool isSaved(int64_t chatId) const override { return _state.isSaved(chatId); }
  const Prefs& prefs() const override { return _state._parts->accountPrefs->prefs(); }
  async::Task<void> savePref(int64_t chatId, Json changes, ChatPref pref) override {
    return _state._parts->accountPrefs->_savePref(chatId, std::move(changes), std::move(pref));
  }
  // No value means that there is no call controller, which differs from a count of zero. With 2
  // missed calls and 1 missed room call the result is 3; without room calls it is 2.
  std::optional<int64_t> missedCalls() override {
    CallsState& calls = *_state._parts->callsState;
    if (!calls.callController()) return std::nullopt;
    const int64_t rooms = calls.roomCalls() ? calls.missedRoomCalls() : 0;
    return calls.missedCalls() + rooms;
  }
  void sawReads(int64_t chatId, const ReadState& reads) override { _state.chatsState()._sawReads(chatId, reads); }
  void fail(const std::string& text) override { _state._errors.emit(text); }
  // This goes through notifyListeners, which also empties the memo store, so badges are computed
  // afresh after a read.
  void readsChanged() override { _state.notifyListeners(); }
  TabBadge memoisedBadge(const MemoKey& key, const std::function<TabBadge()>& compute) override {
    return _state.memo<TabBadge>(key, compute);
  }
  void forgetMemos() override { _state._memos.clear(); }

 private:
  AppState& _state;
};

}  // namespace plimo
