/*
 * Two adapters turn the narrow link interfaces of the chat-list refresh and the difference apply
 * into calls on one AppState. Control comes in from a service through a virtual call, and nearly
 * every method hands it straight on to the part that owns the data: origins, device copies, chats,
 * live events or deletions. The adapters keep no data of their own, so both services see each
 * other's changes to rows, homes, profiles and windows at once. Neither adapter guards the order
 * of calls; the service that uses it decides when to store, replay, drop or notify.
 */
#pragma once

// The state's side of the chat-list refresh's and the difference apply's links: the servers, their
// clients and sync keepers, the device store, the chat rows, homes, profiles and read marks, the live
// frames held until a list tells a chat's home, the clearings and deletions, and the message merge.
// Only app_state_session.cc includes this, where the state makes the two services.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/events/live_events.h"
#include "app/state/origins/origins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/session/session_steps.h"

namespace plimo {

// Being nested in AppState's Parts gives this class access to the private members of AppState,
// which the refresh itself sees only through ChatListRefreshLinks.
class AppState::Parts::RefreshSide final : public ChatListRefreshLinks {
 public:
  // Only the reference is stored here and no part is touched, but the methods dereference _parts,
  // _sessionSteps, _api and _chatsState unchecked, so these must be set before the first call that
  // needs them.
  explicit RefreshSide(AppState& state) : _state(state) {}

  const std::vector<std::string>& servers() const override { return _state._parts->originsState->servers(); }
  // The same toString() text names the home server in searchSources and in the remembered-account
  // book, so origins are compared as plain strings and must be spelled alike everywhere.
  std::string homeOrigin() const override { return _state._api->origin.toString(); }
  async::Task<void> loadServers() override { return _state._parts->originsState->loadServers(); }
  bool knownServer(const std::string& origin) const override { return _state._parts->originsState->knownServer(origin); }
  bool signedIn() const override { return _state.user() != nullptr; }
  bool cacheReady() const override { return _state._sessionSteps->cacheReady(); }
  bool isSaved(int64_t chat) const override { return _state.isSaved(chat); }
  Api& apiAt(const std::string& origin) override { return _state._parts->originsState->apiOf(origin); }
  // The request is a task that is moved on, so the caller's own task must not be awaited after
  // this call.
  async::Task<ChatsWithMark> syncRequest(async::Task<ChatsWithMark> request) override {
    return _state._sessionSteps->syncRequest(std::move(request));
  }
  ServerSync& syncFor(const std::string& origin) override { return _state._parts->originsState->syncFor(origin); }
  StoreRecorder& recorder() override { return _state._parts->deviceCopies->storeRecorder(); }
  void storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                  const std::map<int64_t, std::set<std::string>>& listedBy, const std::vector<int64_t>& vanished,
                  bool full, const std::vector<ChatSummary>& rows) override {
    _state._parts->deviceCopies->storeLists(results, listedBy, vanished, full, rows);
  }
  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
  void watch(const std::string& origin) override { _state._parts->originsState->watch(origin); }

  // This is a view of the live list, not a copy. The refresh can't edit it in place and hands over
  // a whole new list through setChats instead.
  const std::vector<ChatSummary>& rows() const override { return _state._chatsState->rows().list(); }
  void setChats(std::vector<ChatSummary> rows) override { _state.chatsState().setChats(std::move(rows)); }
  int64_t changeClock() const override { return _state._chatsState->changeClock(); }
  // An empty result differs from a mark of 0, so test the optional itself before comparing it with
  // changeClock().
  std::optional<int64_t> editedAt(int64_t chat) const override { return _state.chatsState().editedAt(chat); }
  std::optional<int64_t> removedAt(int64_t chat) const override { return _state.chatsState().removedAt(chat); }
  std::string homeOf(int64_t chat) const override { return _state._parts->originsState->homeOf(chat); }
  // Unlike takeHome in DifferenceSide, this does not call homesChanged() itself.
  void setHome(int64_t chat, const std::string& origin) override { _state.chatsState()._setHome(chat, origin); }
  // The result can be null, and a pointer taken here should not be kept across setBot or
  // removeBot.
  const BotInfo* botOf(int64_t chat) const override { return _state._chatsState->bots().find(chat); }
  void setBot(const BotInfo& profile) override { _state.chatsState().bots().set(profile); }
  void removeBot(int64_t chat) override { _state.chatsState().bots().remove(chat); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state._chatsState->unreadCounts(); }
  void forgetUnread(int64_t chat) override { _state._chatsState->unread().erase(chat); }
  void sawReads(int64_t chat, const ReadState& reads) override { _state.chatsState()._sawReads(chat, reads); }
  void summaryChanged(int64_t chat) override { _state.chatsState()._summaryChanged(chat); }
  const std::map<int64_t, std::vector<ChatMessage>>& windows() const override { return _state._chatsState->windows(); }
  // This erases from the windows that windows() shows, so don't call it for a chat while a loop
  // over that map stands on its entry.
  void dropWindow(int64_t chat) override { _state._chatsState->windows().erase(chat); }

  // The count takes no origin, while the holding test, the replay and the drop below each act on
  // one server's frames.
  uint64_t framesHeld() const override { return _state._parts->liveEvents->framesHeld(); }
  bool holdsFrames(const std::string& origin) const override { return _state._parts->liveEvents->holdsFramesOf(origin); }
  void replayHeldFrames(const std::string& origin, uint64_t heldBefore) override {
    _state._parts->liveEvents->replayHeldFrames(origin, heldBefore);
  }
  void dropHeldFrames(const std::string& origin) override { _state._parts->liveEvents->dropFramesOf(origin); }

  // The setters above only forward; this is the one call here that notifies the listeners
  // directly.
  void coreChanged() override { _state.notifyListeners(); }

 private:
  // Not owned: the state must outlive this object.
  AppState& _state;
};

class AppState::Parts::DifferenceSide final : public DifferenceApplyLinks {
 public:
  explicit DifferenceSide(AppState& state) : _state(state) {}

  // Unlike the refresh's view, this list is mutable, so the difference apply can edit rows in
  // place without passing through setChats. A change of order made that way has to be followed by
  // rowsReordered().
  std::vector<ChatSummary>& rows() override { return _state._chatsState->rows().list(); }
  const ChatSummary* rowOf(int64_t chat) const override { return _state.chatsState()._rowOf(chat); }
  int64_t changeClock() const override { return _state._chatsState->changeClock(); }
  std::optional<int64_t> editedAt(int64_t chat) const override { return _state.chatsState().editedAt(chat); }
  // The home is set before homesChanged() runs, so whatever that call reads already finds the new
  // origin.
  void takeHome(int64_t chat, const std::string& origin) override {
    _state.chatsState()._setHome(chat, origin);
    _state._chatsState->homesChanged();
  }
  void setBot(const BotInfo& profile) override { _state.chatsState().bots().set(profile); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state._chatsState->unreadCounts(); }
  void sawReads(int64_t chat, const ReadState& reads) override { _state.chatsState()._sawReads(chat, reads); }
  const std::map<int64_t, std::vector<ChatMessage>>& windows() const override { return _state._chatsState->windows(); }
  bool differenceOwns(const std::string& origin, int64_t chat) const override {
    return _state.chatsState().differenceOwns(origin, chat);
  }
  std::optional<int64_t> ownId() const override { return signedInId(_state); }
  std::optional<BotInfo> savedChat() const override { return _state.chatsState().savedChat(); }

  // Asked apart from recorder(), which hands out the recorder without checking this.
  bool storeOn() const override { return _state._parts->deviceCopies->storeOn(); }
  StoreRecorder& recorder() override { return _state._parts->deviceCopies->storeRecorder(); }

  // Tells only whether a clearing is pending for the chat; clearPendingUpTo gives its bound, which
  // may be empty.
  bool clearPending(int64_t chat) const override { return _state._parts->deletesState->clearPending().contains(chat); }
  std::optional<int64_t> clearPendingUpTo(int64_t chat) const override {
    return _state._parts->deletesState->clearPendingUpTo(chat);
  }
  void clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt) override {
    _state._parts->deletesState->_clearChatLocal(chat, upTo, clearedAt);
  }
  void applyDeleted(int64_t chat, const std::vector<int64_t>& ids, const std::string& origin) override {
    _state._parts->deletesState->_applyDeleted(chat, ids, origin);
  }
  // The second argument is fixed at false, so the difference apply can't choose it for a message.
  void upsert(const ChatMessage& message, const std::string& origin) override {
    _state.chatsState()._upsert(message, false, origin);
  }

  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
  // Drops all of the state's memos, so that nothing worked out from the old row order is served
  // again. It does not notify the listeners; coreChanged() does that separately.
  void rowsReordered() override { _state._memos.clear(); }
  void coreChanged() override { _state.notifyListeners(); }

 private:
  AppState& _state;
};

}  // namespace plimo
