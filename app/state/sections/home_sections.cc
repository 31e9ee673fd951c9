// Chat order, home sections and badges: pinned chats first, the section of each chat, the unread
// badge of each section with mutes and the night window, the selected section and the open requests
// that notifications, links and other screens send to the home screen.

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/calls/calls_state.h"

namespace plimo {

// ---- Order ---------------------------------------------------------------------------------------

AppState::RowList AppState::orderedChats() const {
  std::vector<std::pair<double, const ChatSummary*>> pinned;
  RowList rest;
  rest.reserve(_chats.chats.size());
  const std::map<int64_t, ChatPref>& prefs = _prefs.prefs.chats;
  for (const ChatSummary& row : _chats.chats) {
    auto pref = prefs.find(row.info.id);
    if (pref != prefs.end() && pref->second.pinnedAt) {
      pinned.emplace_back(*pref->second.pinnedAt, &row);
    } else {
      rest.push_back(&row);
    }
  }
  std::stable_sort(pinned.begin(), pinned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  RowList ordered;
  ordered.reserve(_chats.chats.size());
  for (const auto& [at, row] : pinned) ordered.push_back(row);
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  return ordered;
}

const ChatFolder* AppState::_folder(std::optional<int64_t> folderId) const {
  return folderId ? _order.folderSnap.byId(*folderId) : nullptr;
}

AppState::RowList AppState::chatsIn(std::optional<int64_t> folderId) const {
  RowList ordered = orderedChats();
  const ChatFolder* folder = _folder(folderId);
  if (!folder) return ordered;
  const std::set<int64_t> members(folder->chats.begin(), folder->chats.end());
  std::erase_if(ordered, [&](const ChatSummary* row) { return !members.contains(row->info.id); });
  return ordered;
}

AppState::RowList AppState::chatsInTab(HomeTab tab, std::optional<int64_t> folderId) {
  if (tab == HomeTab::calls) return {};
  RowList rows = chatsIn(folderId);
  std::erase_if(rows, [tab](const ChatSummary* row) { return chatTab(row->info) != tab; });
  if (tab == HomeTab::bot) return rows;
  // The saved-messages chat leads the people section, pinned chats included.
  auto firstOther = std::stable_partition(rows.begin(), rows.end(),
                                          [](const ChatSummary* row) { return row->info.isSavedChat; });
  const bool hasSaved = firstOther != rows.begin();
  if (hasSaved || folderId || !_session.user) return rows;
  const int64_t own = _session.user->id;
  if (_rowOf(own)) return rows;
  ChatSummary madeUp;
  const BotInfo* kept = _chats.bots.find(own);
  madeUp.info = kept && kept->isSavedChat ? *kept : BotInfo::saved(own);
  if (_chats.savedInfo) madeUp.lastMessage = _chats.savedInfo->lastMessage;
  // Assigned in place: an earlier list's address of the made-up row stays valid.
  _order.madeUpSaved = std::move(madeUp);
  rows.insert(rows.begin(), &*_order.madeUpSaved);
  return rows;
}

// ---- Pins and mutes ------------------------------------------------------------------------------------

bool AppState::isPinned(int64_t chatId) const { return _prefs.prefs.chatPref(chatId).pinnedAt.has_value(); }

async::Task<void> AppState::setPinned(int64_t chatId, bool pinned) {
  ChatPref pref = _prefs.prefs.chatPref(chatId);
  if (!pinned) {
    pref.pinnedAt.reset();
  } else if (!pref.pinnedAt) {
    pref.pinnedAt = static_cast<double>(_environment.clock().wallMs()) / 1000.0;
  }
  Json changes{{"pinned", pinned}};
  co_await _savePref(chatId, std::move(changes), std::move(pref));
}

async::Task<void> AppState::setMute(int64_t chatId, std::string mute) {
  ChatPref pref = _prefs.prefs.chatPref(chatId);
  pref.mute = mute;
  Json changes{{"mute", std::move(mute)}};
  co_await _savePref(chatId, std::move(changes), std::move(pref));
}

std::pair<int, int> AppState::_localHourMinute() const {
  const std::time_t seconds = static_cast<std::time_t>(_environment.clock().wallMs() / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {0, 0};
  return {local.tm_hour, local.tm_min};
}

bool AppState::isMuted(int64_t chatId) const {
  const std::string mute = _prefs.prefs.chatPref(chatId).mute;
  if (mute == "always") return true;
  if (mute != "night") return false;
  const auto [hour, minute] = _localHourMinute();
  return _prefs.prefs.settings.isNight(hour, minute);
}

// ---- Badges --------------------------------------------------------------------------------------------

TabBadge AppState::tabUnread(const RowList& rows) const {
  TabBadge badge;
  bool unmutedUnread = false;
  for (const ChatSummary* row : rows) {
    auto count = _chats.unread.find(row->info.id);
    if (count == _chats.unread.end() || count->second < 1) continue;
    badge.count += count->second;
    if (!unmutedUnread && !isMuted(row->info.id)) unmutedUnread = true;
  }
  badge.muted = badge.count >= 1 && !unmutedUnread;
  return badge;
}

TabBadge AppState::tabBadge(HomeTab tab) {
  return memo<TabBadge>({"badge", std::string(homeTabName(tab))}, [&] {
    // Missed calls count here while the call controller exists (missed room calls while the room
    // calls exist too); without it the calls badge is empty.
    if (tab == HomeTab::calls) {
      if (!_callsState->callController()) return TabBadge{};
      const int64_t rooms = _callsState->roomCalls() ? _callsState->missedRoomCalls() : 0;
      return TabBadge{.count = _callsState->missedCalls() + rooms, .muted = false};
    }
    return tabUnread(chatsInTab(tab));
  });
}

// ---- Sections and open requests ------------------------------------------------------------------------

void AppState::selectTab(HomeTab tab) {
  if (tab == _order.tab) return;
  _order.tab = tab;
  auto remembered = _order.tabFolders.find(tab);
  _order.selectedFolder = remembered == _order.tabFolders.end() ? std::nullopt : remembered->second;
  notifyListeners();
}

void AppState::setFolderSnap(FolderSnapshot snapshot) {
  _order.folderSnap = std::move(snapshot);
  _memos.clear();
}

void AppState::requestOpen(int64_t chatId, std::optional<int64_t> at, std::optional<HomeTab> tab) {
  _historyState->setPendingJump(chatId, at);
  // A person found elsewhere is opened from the people section: address it as a person chat.
  if (tab == HomeTab::people && chatId > 0 && !isSaved(chatId)) _api->session().people.insert(chatId);
  if (tab) {
    _order.pendingTabs[chatId] = *tab;
  } else {
    _order.pendingTabs.erase(chatId);
  }
  if (_openRequests.empty()) {
    _order.pendingOpen = chatId;
    return;
  }
  _openRequests.emit(chatId);
  _frontWanted.emit();
}

std::optional<int64_t> AppState::takePendingOpen() { return std::exchange(_order.pendingOpen, std::nullopt); }

std::optional<HomeTab> AppState::takePendingTab(int64_t chatId) {
  auto found = _order.pendingTabs.find(chatId);
  if (found == _order.pendingTabs.end()) return std::nullopt;
  HomeTab tab = found->second;
  _order.pendingTabs.erase(found);
  return tab;
}

bool AppState::_peopleQuiet(int64_t chatId) const {
  if (_prefs.prefs.settings.peopleNotifications || isSaved(chatId)) return false;
  if (_api->isPerson(chatId)) return true;
  const BotInfo* profile = _chats.bots.find(chatId);
  return profile && chatTab(*profile) == HomeTab::people;
}

}  // namespace plimo
