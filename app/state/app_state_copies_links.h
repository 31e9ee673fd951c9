#pragma once

// The state's side of the device copies' links: the session and its account, the rows, windows,
// homes and sync marks a start from the store restores, and the rows and marks a write takes. Only
// app_state_session.cc includes this, where the state makes its device copies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/session/session_steps.h"

namespace plimo {

class AppState::Parts::CopiesSide final : public DeviceCopiesLinks {
 public:
  explicit CopiesSide(AppState& state) : _state(state) {}

  bool cacheReady() const override { return _state._sessionSteps->cacheReady(); }
  const Account* user() const override { return _state.user(); }
  std::string sessionDigest() const override { return _state._sessionSteps->sessionDigest(); }
  std::string cacheSessionKey() const override { return _state.cacheSessionKey(); }
  async::Task<std::optional<std::string>> readBounded(std::string key) override {
    return _state._sessionSteps->readBounded(std::move(key));
  }
  void warn(const std::string& text) override { _state._warnings.emit(text); }

  void restoreSession(int64_t accountId, const std::string& username, const std::string& name) override {
    _state._sessionSteps->restoreSession(accountId, username, name);
  }
  void restoreProfiles(const std::vector<ChatSummary>& rows) override {
    for (const ChatSummary& row : rows) {
      _state.chatsState().bots().set(row.info);
      _state.chatsState()._sawReads(row.info.id, row.read);
    }
  }
  void restoreChats(std::vector<ChatSummary> rows, std::map<int64_t, std::vector<ChatMessage>> windows,
                    const StoreBoot& boot) override {
    ChatsState& chats = *_state._chatsState;
    chats.rows() = std::move(rows);
    _state._memos.clear();
    for (auto& [chat, window] : windows) {
      auto oldest = boot.reachesOldest.find(chat);
      chats.noOlder()[chat] = oldest != boot.reachesOldest.end() && oldest->second;
      chats.windows()[chat] = std::move(window);
    }
    for (const auto& [chat, home] : boot.homes) chats.homes()[chat] = home;
    for (const auto& [origin, mark] : boot.marks) {
      ServerSync& keeper = _state._parts->originsState->syncFor(origin);
      if (!keeper.disposed()) keeper.took(SyncMark{mark.epoch, mark.pts});
    }
  }
  void endBoot() override { _state._sessionSteps->endBoot(); }
  async::Task<void> afterStoreBoot(uint64_t generation, int64_t accountId) override {
    return _state._sessionSteps->afterStoreBoot(generation, accountId);
  }
  bool windowUntouched(int64_t chat) const override {
    const HistoryState& history = *_state._parts->historyState;
    return !_state._chatsState->windows().contains(chat) && !history.wasOpened(chat) && !history.isDetached(chat) &&
           _state.chatsState()._rowOf(chat) != nullptr;
  }
  void restoreWindow(int64_t chat, std::vector<ChatMessage> messages, bool reachesOldest) override {
    _state._chatsState->windows()[chat] = std::move(messages);
    _state._chatsState->noOlder()[chat] = reachesOldest;
  }
  void windowsRestored() override { _state.notifyListeners(); }

  ChatCacheData snapshot(int64_t userId) const override;
  std::map<std::string, std::optional<StoreMark>> storeMarks() const override {
    std::map<std::string, std::optional<StoreMark>> marks;
    for (const auto& [origin, mark] : _state._parts->originsState->marks()) marks[origin] = ChatListRefresh::storeMark(mark);
    return marks;
  }
  void recordSummaries() override { _state.chatsState()._recordSummaries(); }
  void dropChangedRows() override {
    _state._chatsState->dropChangedRows();
  }
  void summaryChanged(int64_t chat) override { _state.chatsState()._summaryChanged(chat); }
  void reloadEveryOrigin() override {
    std::vector<std::string> origins = _state._parts->refresher->otherOrigins();
    origins.insert(origins.begin(), "");
    for (const std::string& origin : origins) {
      _state._parts->refresher->owedReload(origin);
      _state._parts->originsState->syncFor(origin).retryNow();
    }
  }

 private:
  AppState& _state;
};

inline ChatCacheData AppState::Parts::CopiesSide::snapshot(int64_t userId) const {
  const ChatsState& chats = *_state._chatsState;
  ChatCacheData data;
  data.user = userId;
  data.origin = _state._api->origin.toString();
  // The rows as the device store keeps them: the newest message the server has, and the read state
  // of the state's maps, which are ahead of the rows whenever a mark moved since the list came.
  for (const ChatSummary& row : chats.chats()) {
    ChatSummary kept = row;
    const int64_t chatId = row.info.id;
    kept.room.reset();
    kept.lastMessage = _state.chatsState()._storableLast(chatId, row.lastMessage);
    kept.read = _state.chatsState()._storedReads(chatId);
    data.chats.push_back(std::move(kept));
  }
  for (const auto& [chatId, messages] : chats.history()) {
    // A window opened around an older message is not the chat's newest page: the next start would
    // show it as the newest.
    if (_state._parts->historyState->isDetached(chatId)) continue;
    std::vector<ChatMessage>& out = data.messages[chatId];
    for (const ChatMessage& message : messages) {
      if (_state.chatsState()._keptForStore(message)) out.push_back(message);
    }
    data.hasOlder[chatId] = !chats.reachesOldest(chatId);
  }
  for (const auto& [origin, mark] : _state._parts->originsState->marks()) {
    if (mark) data.marks[origin] = *mark;
  }
  data.homes = chats.homes();
  return data;
}

}  // namespace plimo
