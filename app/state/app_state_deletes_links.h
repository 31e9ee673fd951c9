/*
 * Hands the deletions a view of a running AppState without giving them the whole class. Calls are
 * forwarded straight to the state or one of its parts, and nothing is cached here, so an answer is
 * current at the time of the call. The windows and rows go out as references to the state's own
 * containers: a deletion edits them in place, and coreChanged is what then owes the listeners a
 * notice.
 */
#pragma once

// The state's side of the deletions: what DeletesState reaches of the areas still inside AppState
// (the account, the chats' homes and sockets, the chat map, windows and rows, the read state, the
// device copies and the desktop notifications). Only the file that makes the state includes it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/events/live_events.h"
#include "app/state/origins/origins_state.h"

namespace plimo {

class AppState::Parts::DeletesSide final : public DeletesLinks {
 public:
  explicit DeletesSide(AppState& state) : _state(state) {}

  std::optional<int64_t> account() const override { return signedInId(_state); }
  bool isSaved(int64_t chat) const override { return _state.isSaved(chat); }
  std::string homeOf(int64_t chat) const override { return _state._parts->originsState->homeOf(chat); }
  bool hasSocket(const std::string& origin) const override { return _state._parts->originsState->hasSocket(origin); }

  const BotInfo* profileOf(int64_t chat) const override { return _state._chatsState->bots().find(chat); }
  void forgetProfile(int64_t chat) override { _state.chatsState().bots().remove(chat); }
  std::map<int64_t, std::vector<ChatMessage>>& windows() override { return _state._chatsState->windows(); }
  // Once set, paging knows there is nothing older to ask for; the cache snapshot stores the chat
  // with hasOlder false. The entry is made if the chat had none.
  void reachesOldest(int64_t chat) override { _state._chatsState->noOlder()[chat] = true; }
  ChatRows& rows() override { return _state._chatsState->rows(); }
  const std::optional<SavedInfo>& savedInfo() const override { return _state._chatsState->savedInfo(); }
  void setSavedInfo(SavedInfo info) override { _state._chatsState->setSavedInfo(std::move(info)); }
  void chatEdited(int64_t chat) override { _state.chatsState()._chatEdited(chat); }
  void chatRemoved(int64_t chat) override { _state.chatsState()._chatRemoved(chat); }
  void sawReads(int64_t chat, const ReadState& reads) override { _state.chatsState()._sawReads(chat, reads); }
  // The count is erased before the total is read, so the emitted total is taken without this chat.
  // The emit happens even when the chat had no entry.
  void dropUnread(int64_t chat) override {
    _state._chatsState->unread().erase(chat);
    _state._chatsState->unreadShown().emit(_state.chatsState().totalUnread());
  }
  void coreChanged() override { _state.owe(_state._coreChanges); }
  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
  bool notifyHeld() const override { return _state._notifyHeld; }
  void holdNotify(bool hold) override { _state.holdNotify(hold); }
  StoreRecorder& recorder() override { return _state._parts->deviceCopies->storeRecorder(); }

  // The way back to the live events, which themselves call the deletions through their own links.
  // Both sides look the other up in the parts at call time, so neither needs the other when it is
  // constructed.
  bool dropGoneNotices(int64_t chat, const std::set<int64_t>& ids) override {
    return _state._parts->liveEvents->dropGoneNotices(chat, ids);
  }

 private:
  // Not owned: the state has to outlive this object.
  AppState& _state;
};

}  // namespace plimo
