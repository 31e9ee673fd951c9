/*
 * Adapters that let the services act on one AppState through the links interfaces they are given.
 * Each override forwards to the state or one of its parts, so the adapters keep only a reference
 * and no data that could go stale. Overrides that touch the chat map or the rows call owe before
 * the edit, then change memory, and where needed tell the device copies too. Removing a chat is
 * split over two calls: removingChat handles the stored copy, removedChat the rows, window,
 * profile and unread mark.
 */
#pragma once

// The state's side of the people, groups and alerts services: the chat map and the rows, the saved
// chat's summary, the account, and the preferences the alerts read. A change of the chat map or the
// rows is owed to the core's listeners. Only app_state_session.cc includes this, where the state
// makes those services.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/state/alerts/alerts_state.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/calls/calls_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/session/session_steps.h"

namespace plimo {

// The chat map, as both the people and the groups read and fill it.
template <class Links>
class AppState::Parts::ChatMapSide : public Links {
 public:
  explicit ChatMapSide(AppState& state) : _state(state) {}

  const BotInfo* profileOf(int64_t id) const override { return _state._chatsState->bots().find(id); }
  bool knowsProfile(int64_t id) const override { return _state._chatsState->bots().containsKey(id); }
  // Changes the map alone. A row carries its own copy of the profile and keeps the old one, which
  // is why takePerson and takeGroup update both.
  void setProfile(BotInfo profile) override {
    _state.owe(_state._coreChanges);
    _state.chatsState().bots().set(std::move(profile));
  }
  async::Task<void> refreshChatsQuietly() override { return _state._parts->refresher->refreshChatsQuietly(); }

 protected:
  // Not owned: the state must outlive every adapter made for it.
  AppState& _state;
};

class AppState::Parts::PeopleSide final : public ChatMapSide<PeopleLinks> {
 public:
  using ChatMapSide::ChatMapSide;

  const Account* user() const override { return _state.user(); }
  bool isSaved(int64_t chatId) const override { return _state.isSaved(chatId); }
  void takePerson(BotInfo profile) override {
    _state.owe(_state._coreChanges);
    _state._memos.clear();
    for (ChatSummary& row : _state._chatsState->rows()) {
      if (row.info.id != profile.id) continue;
      // The row is built anew, so only the fields named here survive from the old one; any other
      // starts at its default. A field added to ChatSummary that must outlast a profile change has
      // to be carried over here.
      row = ChatSummary{.info = profile, .lastMessage = row.lastMessage, .read = row.read, .clearedAt = row.clearedAt};
    }
    // Moved only after the loop, which still reads the profile's id and copies it into the rows.
    _state.chatsState().bots().set(std::move(profile));
    _state._parts->deviceCopies->scheduleCacheWrite();
  }
  // added holds the newly blocked ids and now the whole list. With now {5, 9} and added {9}, all
  // bots, the stored chat is dropped for 9 only, while rows, unread marks and windows are cleared
  // for both.
  void blocksChanged(const std::vector<int64_t>& added, bool anyRemoved, const std::set<int64_t>& now) override {
    _state.owe(_state._coreChanges);
    Api& api = *_state._api;
    // A blocked bot's chat goes; a blocked person's chat stays with its history.
    for (int64_t id : added) {
      if (!api.isPerson(id)) _state.chatsState()._chatRemoved(id);
    }
    _state._parts->deviceCopies->storeRecorder().block(added);
    for (int64_t id : added) {
      if (!api.isPerson(id)) _state._parts->deviceCopies->storeRecorder().dropChat(id);
    }
    // The recorder learns only that someone left the list, not who, so one call covers any number
    // of unblocked ids.
    if (anyRemoved) _state._parts->deviceCopies->storeRecorder().unblockAllGroups();

    std::erase_if(_state._chatsState->rows().list(), [&](const ChatSummary& row) {
      return !row.info.isGroup && !row.info.isPerson && now.contains(row.info.id);
    });
    for (int64_t id : now) {
      if (!api.isPerson(id)) _state._chatsState->unread().erase(id);
    }
    // A blocked member's messages leave every window but person chats (the saved chat's included).
    for (auto& [chatId, window] : _state._chatsState->windows()) {
      if (api.isPerson(chatId)) continue;
      // A message without a sender stays, and the null test must come before the id is read.
      std::erase_if(window, [&](const ChatMessage& message) { return message.from && now.contains(message.from->id); });
    }
    // Emitted after the rows and unread marks have gone, so the total is counted without them.
    _state._chatsState->unreadShown().emit(_state.chatsState().totalUnread());
    _state._parts->callsState->blocksChanged();
  }
  void takeSavedInfo(SavedInfo info) override {
    _state.owe(_state._coreChanges);
    // Needs a signed-in account, whose id is the key of the stored row.
    const int64_t own = _state.user()->id;
    // Set before savedChat() is read for the row below, and not moved from, since info.lastMessage
    // is used again there.
    _state._chatsState->setSavedInfo(info);
    if (_state._parts->deviceCopies->storeLive()) {
      ChatSummary row{.info = *_state.chatsState().savedChat(), .lastMessage = info.lastMessage};
      _state._parts->deviceCopies->storeRecorder().chatRow(own, storeSortDate(row), row.toJson(), std::string());
    }
  }
  void ownAvatar(int64_t id, const std::string& avatar) override {
    const Account* user = _state.user();
    // Another account's id or an unchanged picture ends here, so listeners are not woken for
    // nothing.
    if (user && user->id == id && user->avatar != avatar) {
      _state._sessionSteps->setUser(user->withAvatar(avatar));
      _state.notifyListeners();
    }
  }
  async::Task<void> refreshChats() override { return _state._parts->refresher->refreshChats(); }
  void requestOpen(int64_t chatId) override { _state._parts->homeSections->requestOpen(chatId); }
};

class AppState::Parts::GroupsSide final : public ChatMapSide<GroupsLinks> {
 public:
  using ChatMapSide::ChatMapSide;

  void takeGroup(const BotInfo& profile, bool rowOnTop) override {
    _state.owe(_state._coreChanges);
    _state.chatsState().bots().set(profile);
    auto& rows = _state._chatsState->rows();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ChatSummary& r) { return r.info.id == profile.id; });
    // rowOnTop matters only when the group has no row: false then updates just the map, true adds
    // a row at the top. An existing row keeps its place either way.
    if (row == rows.end() && !rowOnTop) return;
    _state.chatsState()._chatEdited(profile.id);
    if (row != rows.end()) {
      // Last message, read marks, cleared date and room stay.
      row->info = profile;
    } else {
      rows.insert(rows.begin(), ChatSummary{.info = profile});
    }
  }
  void emptyHistory(int64_t chatId) override {
    _state.owe(_state._coreChanges);
    // Indexing creates both entries if the chat had none, so it ends up with an empty window and
    // noOlder set rather than with no entry at all.
    _state._chatsState->windows()[chatId] = {};
    _state._chatsState->noOlder()[chatId] = true;
  }
  // Leaves the row, window and profile in memory; they go in removedChat.
  void removingChat(int64_t chatId) override {
    _state._parts->deviceCopies->scheduleCacheWrite();
    _state._parts->deviceCopies->storeRecorder().dropChat(chatId);
    _state.chatsState()._chatRemoved(chatId);
  }
  void removedChat(int64_t chatId) override {
    _state.owe(_state._coreChanges);
    std::erase_if(_state._chatsState->rows().list(), [&](const ChatSummary& row) { return row.info.id == chatId; });
    _state._parts->historyState->forgetWindow(chatId);
    _state._chatsState->bots().remove(chatId);
    _state._chatsState->unread().erase(chatId);
    _state._chatsState->unreadShown().emit(_state.chatsState().totalUnread());
  }
  // Asks the people service, so the groups keep no blocked list of their own.
  bool isBlocked(int64_t id) const override { return _state._parts->peopleState->isBlocked(id); }
  void scheduleCacheWrite() override { _state._parts->deviceCopies->scheduleCacheWrite(); }
};

// Settings are read at each call, so a changed preference counts from the next question on.
class AppState::Parts::AlertsSide final : public AlertsLinks {
 public:
  explicit AlertsSide(AppState& state) : _state(state) {}

  bool signedIn() const override { return _state.user() != nullptr; }
  bool previewsOn() const override { return _state._parts->accountPrefs->prefs().settings.previews; }
  bool notificationsOn() const override { return _state._parts->accountPrefs->prefs().settings.notifications; }
  void forgetPrompts() override {
    _state._parts->prefsState->forgetPrompts();
  }

 private:
  AppState& _state;
};

}  // namespace plimo
