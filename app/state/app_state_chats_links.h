#pragma once

// The state's side of the chats core: what ChatsState reaches of the session (the signed-in account,
// the home client's person set, the memoised values) and of the services that keep their own marks
// of the chats (device copies, history windows, groups, alerts, people, refresh, outbox, deletes).
// Only the file that makes the state includes it.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "app/state/alerts/alerts_state.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/chat_list_refresh.h"

namespace plimo {

class AppState::ChatsSide final : public ChatsLinks {
 public:
  explicit ChatsSide(AppState& state) : _state(state) {}

  const Account* user() const override { return _state.user(); }
  std::unordered_set<int64_t>& personChats() override { return _state._api->session().people; }
  void dropMemos() override { _state._memos.clear(); }
  DeviceCopies& copies() override { return *_state._parts->deviceCopies; }
  HistoryState& windowsState() override { return *_state._parts->historyState; }
  void chatSeen(int64_t chat) override { _state._parts->groupsState->chatSeen(chat); }
  void chatRemoved(int64_t chat) override { _state._parts->groupsState->chatRemoved(chat); }
  void showBadge() override { _state._parts->alertsState->showBadge(); }
  void savedChanged() override { _state._parts->peopleState->savedChanged(); }
  int64_t savedNewestId() const override { return _state._parts->peopleState->savedNewestId(); }
  void loadSavedSoon() override { _state._parts->peopleState->loadSavedSoon(); }
  void refreshSoon() override { _state._parts->refresher->refreshSoon(std::nullopt); }
  bool restoredText(const ChatMessage& message) const override { return _state._parts->outbox->restoredText(message); }
  void storeDelete(int64_t chat, int64_t messageId) override {
    _state._parts->deletesState->_storeDelete(chat, messageId, std::nullopt);
  }

 private:
  AppState& _state;
};

}  // namespace plimo
