#pragma once

// The state's side of the chat folders' links: the shown snapshot and the selections of the home
// sections, the chat rows, their unread counts and mutes, and the state's warnings and memoised
// values. A change of the sections is owed to the sections' listeners. Only app_state_session.cc
// includes this, where the state makes its folders service.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/folders/folders_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/sections/home_sections.h"

namespace plimo {

class AppState::Parts::FolderLinks final : public FoldersLinks {
 public:
  explicit FolderLinks(AppState& state) : _state(state) {}

  const FolderSnapshot& shownFolders() const override { return _state._parts->homeSections->folderSnap(); }
  void showFolders(FolderSnapshot snapshot) override { _state._parts->homeSections->setFolderSnap(std::move(snapshot)); }
  void selectInTab(std::optional<int64_t> folderId) override { _state._parts->homeSections->selectFolder(folderId); }
  void dropGoneSelections() override { _state._parts->homeSections->dropGoneSelections(); }
  RowList chatsIn(std::optional<int64_t> folderId) const override { return _state._parts->homeSections->chatsIn(folderId); }
  RowList chatsInTab(HomeTab tab, std::optional<int64_t> folderId) override {
    return _state._parts->homeSections->chatsInTab(tab, folderId);
  }
  const std::vector<ChatSummary>& chatRows() const override { return _state.chatsState().chats(); }
  const std::map<int64_t, int64_t>& unreadCounts() const override { return _state.chatsState().unreadCounts(); }
  std::string muteOf(int64_t chatId) const override { return _state._parts->accountPrefs->chatPref(chatId).mute; }
  async::Task<void> setMute(int64_t chatId, std::string mute) override {
    return _state._parts->homeSections->setMute(chatId, std::move(mute));
  }
  async::Task<void> readAll(int64_t chatId) override { return _state._parts->homeSections->readAll(chatId); }
  bool homeSocketUp() const override { return _state._parts->health->homeSocketUp(); }
  void warn(const std::string& text) override { _state._warnings.emit(text); }
  std::any memoised(const MemoKey& key, const std::function<std::any()>& compute) override {
    auto found = _state._memos.find(key);
    if (found == _state._memos.end()) found = _state._memos.emplace(key, compute()).first;
    return found->second;
  }

 private:
  AppState& _state;
};

}  // namespace plimo
