// Chat order, home sections and badges: pinned chats first, the section of each chat, the unread
// badge of each section with mutes and the night window, the selected section and the open requests
// that notifications, links and other screens send to the home screen; and marking a chat read from
// its row, up to the row's last message, through the chat's home server.

#include "app/state/sections/home_sections.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/records/prefs.h"
#include "app/records/read_state.h"
#include "app/records/saved_info.h"
#include "app/state/chat_routing.h"
#include "app/state/history/history_state.h"

namespace plimo {

// Builds the home screen's chat lists and badges, and keeps its selection and the requests to open
// a chat. Lists are pointers into rows the links own: orderedChats sorts them, chatsIn narrows
// them to a folder, chatsInTab to a section, and tabBadge counts what is left. Selecting another
// section tells listeners at once, while folder changes and sign-out are only owed to them.
// Preference writes go through the links and read marks through the routing, and readAll drops an
// answer that arrives after the life's generation has moved on.
HomeSections::HomeSections(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock,
                           HistoryState& history, HomeSectionsLinks& links)
    : _life(life), _routing(routing), _home(home), _clock(clock), _history(history), _links(links) {}

// ---- Order ---------------------------------------------------------------------------------------

HomeSections::RowList HomeSections::orderedChats() const {
  const std::vector<ChatSummary>& rows = _links.chatRows();
  std::vector<std::pair<double, const ChatSummary*>> pinned;
  RowList rest;
  rest.reserve(rows.size());
  const std::map<int64_t, ChatPref>& prefs = _links.prefs().chats;
  for (const ChatSummary& row : rows) {
    auto pref = prefs.find(row.info.id);
    // A preference entry may exist for a mute alone, so finding one does not yet mean the chat is
    // pinned.
    if (pref != prefs.end() && pref->second.pinnedAt) {
      pinned.emplace_back(*pref->second.pinnedAt, &row);
    } else {
      rest.push_back(&row);
    }
  }
  // Stable, so equal pin times keep row order: A, B and C pinned at 100, 300 and 100 come out as
  // B, A, C.
  std::stable_sort(pinned.begin(), pinned.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  RowList ordered;
  ordered.reserve(rows.size());
  for (const auto& [at, row] : pinned) ordered.push_back(row);
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  return ordered;
}

const ChatFolder* HomeSections::_folder(std::optional<int64_t> folderId) const {
  return folderId ? _folderSnap.byId(*folderId) : nullptr;
}

HomeSections::RowList HomeSections::chatsIn(std::optional<int64_t> folderId) const {
  RowList ordered = orderedChats();
  const ChatFolder* folder = _folder(folderId);
  if (!folder) return ordered;
  const std::set<int64_t> members(folder->chats.begin(), folder->chats.end());
  // Erasing keeps the relative order, so pinned chats still lead inside a folder.
  std::erase_if(ordered, [&](const ChatSummary* row) { return !members.contains(row->info.id); });
  return ordered;
}

// Not const, because the people section may have to store a made-up row in _madeUpSaved.
HomeSections::RowList HomeSections::chatsInTab(HomeTab tab, std::optional<int64_t> folderId) {
  if (tab == HomeTab::calls) return {};
  RowList rows = chatsIn(folderId);
  std::erase_if(rows, [tab](const ChatSummary* row) { return chatTab(row->info) != tab; });
  if (tab == HomeTab::bot) return rows;
  // The saved-messages chat leads the people section, pinned chats included.
  auto firstOther = std::stable_partition(rows.begin(), rows.end(),
                                          [](const ChatSummary* row) { return row->info.isSavedChat; });
  // The partition returns the first row that is not a saved chat; if that is still the beginning,
  // as with an empty list, there is no saved row.
  const bool hasSaved = firstOther != rows.begin();
  const std::optional<int64_t> own = _links.ownId();
  // A folder shows only its own members, so no row is made up for one.
  if (hasSaved || folderId || !own) return rows;
  // The account's own chat can have a row that the filters above did not take for a saved chat; a
  // second row with the same id must not be added.
  if (_links.rowOf(*own)) return rows;
  ChatSummary madeUp;
  const BotInfo* kept = _links.profileOf(*own);
  // The kept profile serves only when it is marked as the saved chat; otherwise one is built from
  // the id alone.
  madeUp.info = kept && kept->isSavedChat ? *kept : BotInfo::saved(*own);
  if (_links.savedInfo()) madeUp.lastMessage = _links.savedInfo()->lastMessage;
  // Assigned in place: an earlier list's address of the made-up row stays valid.
  _madeUpSaved = std::move(madeUp);
  // The list points into _madeUpSaved, so this entry is valid only until forgetAll resets it.
  rows.insert(rows.begin(), &*_madeUpSaved);
  return rows;
}

// ---- Pins and mutes ------------------------------------------------------------------------------------

bool HomeSections::isPinned(int64_t chatId) const { return _links.prefs().chatPref(chatId).pinnedAt.has_value(); }

async::Task<void> HomeSections::setPinned(int64_t chatId, bool pinned) {
  ChatPref pref = _links.prefs().chatPref(chatId);
  if (!pinned) {
    pref.pinnedAt.reset();
  } else if (!pref.pinnedAt) {
    // Dividing by 1000.0 keeps the milliseconds, so 1500 ms becomes 1.5 and two pins within one
    // second still sort by time.
    pref.pinnedAt = static_cast<double>(_clock.wallMs()) / 1000.0;
  }
  // Only the flag is written as a change; the pin time travels in the preference beside it.
  Json changes{{"pinned", pinned}};
  co_await _links.savePref(chatId, std::move(changes), std::move(pref));
}

async::Task<void> HomeSections::setMute(int64_t chatId, std::string mute) {
  ChatPref pref = _links.prefs().chatPref(chatId);
  // Copied here because the string is moved into the changes on the next line.
  pref.mute = mute;
  Json changes{{"mute", std::move(mute)}};
  co_await _links.savePref(chatId, std::move(changes), std::move(pref));
}

std::pair<int, int> HomeSections::_localHourMinute() const {
  const std::time_t seconds = static_cast<std::time_t>(_clock.wallMs() / 1000);
  std::tm local{};
  // If the conversion fails, the time counts as 00:00 and the night window is judged for midnight.
  if (localtime_r(&seconds, &local) == nullptr) return {0, 0};
  return {local.tm_hour, local.tm_min};
}

bool HomeSections::isMuted(int64_t chatId) const {
  const Prefs& prefs = _links.prefs();
  const std::string mute = prefs.chatPref(chatId).mute;
  if (mute == "always") return true;
  // Any other value, the empty one included, leaves the chat unmuted without reading the clock.
  if (mute != "night") return false;
  const auto [hour, minute] = _localHourMinute();
  return prefs.settings.isNight(hour, minute);
}

// The saved chat is exempt. A chat the home client does not list as a person is judged by its
// profile's section, and without a profile it is not quiet.
bool HomeSections::_peopleQuiet(int64_t chatId) const {
  if (_links.prefs().settings.peopleNotifications || _links.isSaved(chatId)) return false;
  if (_home.isPerson(chatId)) return true;
  const BotInfo* profile = _links.profileOf(chatId);
  return profile && chatTab(*profile) == HomeTab::people;
}

// ---- Badges --------------------------------------------------------------------------------------------

TabBadge HomeSections::tabUnread(const RowList& rows) const {
  const std::map<int64_t, int64_t>& unread = _links.unreadCounts();
  TabBadge badge;
  bool unmutedUnread = false;
  for (const ChatSummary* row : rows) {
    auto count = unread.find(row->info.id);
    if (count == unread.end() || count->second < 1) continue;
    badge.count += count->second;
    // One unmuted chat settles the look, so later rows skip the mute check.
    if (!unmutedUnread && !isMuted(row->info.id)) unmutedUnread = true;
  }
  // Three unread in a muted chat and two in an unmuted one give 5, not muted; the three alone give
  // 3, muted; no unread is never muted.
  badge.muted = badge.count >= 1 && !unmutedUnread;
  return badge;
}

TabBadge HomeSections::tabBadge(HomeTab tab) {
  return _links.memoisedBadge({"badge", std::string(homeTabName(tab))}, [&] {
    // Missed calls count here while the call controller exists (missed room calls while the room
    // calls exist too); without it the calls badge is empty.
    if (tab == HomeTab::calls) {
      const std::optional<int64_t> missed = _links.missedCalls();
      if (!missed) return TabBadge{};
      return TabBadge{.count = *missed, .muted = false};
    }
    // No folder is passed, so the badge covers the whole section whatever folder is selected.
    return tabUnread(chatsInTab(tab));
  });
}

// ---- Sections and open requests ------------------------------------------------------------------------

void HomeSections::selectTab(HomeTab tab) {
  if (tab == _tab) return;
  _tab = tab;
  auto remembered = _tabFolders.find(tab);
  // A section with no remembered folder shows all its chats.
  _selectedFolder = remembered == _tabFolders.end() ? std::nullopt : remembered->second;
  _life.changed(_changes);
}

void HomeSections::selectFolder(std::optional<int64_t> folderId) {
  _life.owe(_changes);
  _selectedFolder = folderId;
  _tabFolders[_tab] = folderId;
}

void HomeSections::setFolderSnap(FolderSnapshot snapshot) {
  _life.owe(_changes);
  _folderSnap = std::move(snapshot);
  _links.forgetMemos();
}

// Checks against the current snapshot, so a new one has to be set first. It notifies nobody
// itself.
void HomeSections::dropGoneSelections() {
  if (_selectedFolder && !_folderSnap.byId(*_selectedFolder)) _selectedFolder.reset();
  for (auto& [tab, folder] : _tabFolders) {
    if (folder && !_folderSnap.byId(*folder)) folder.reset();
  }
}

void HomeSections::requestOpen(int64_t chatId, std::optional<int64_t> at, std::optional<HomeTab> tab) {
  // Stored before the signal goes out, so a listener that opens the chat at once finds the jump.
  _history.setPendingJump(chatId, at);
  // A person found elsewhere is opened from the people section: address it as a person chat.
  if (tab == HomeTab::people && chatId > 0 && !_links.isSaved(chatId)) _home.session().people.insert(chatId);
  if (tab) {
    _pendingTabs[chatId] = *tab;
  } else {
    // Without a section, one left by an earlier request for this chat must not apply.
    _pendingTabs.erase(chatId);
  }
  if (_openRequests.empty()) {
    // Only one chat is held: a later request replaces it, and the window is not asked to the
    // front.
    _pendingOpen = chatId;
    return;
  }
  _openRequests.emit(chatId);
  _frontWanted.emit();
}

std::optional<int64_t> HomeSections::takePendingOpen() { return std::exchange(_pendingOpen, std::nullopt); }

std::optional<HomeTab> HomeSections::takePendingTab(int64_t chatId) {
  auto found = _pendingTabs.find(chatId);
  if (found == _pendingTabs.end()) return std::nullopt;
  HomeTab tab = found->second;
  _pendingTabs.erase(found);
  return tab;
}

// ---- Read all ------------------------------------------------------------------------------------------

async::Task<void> HomeSections::readAll(int64_t chatId) {
  const ChatSummary* row = _links.rowOf(chatId);
  if (!row || !row->lastMessage) co_return;
  // Copied before the wait, since the row's address is valid only until the rows change.
  const int64_t upTo = row->lastMessage->id;
  const uint64_t g = _life.generation();
  std::function<async::Task<ReadState>(Api&)> mark = [chatId, upTo](Api& api) {
    return MessagesApi::markRead(api, chatId, upTo);
  };
  try {
    std::pair<ReadState, std::string> answered = co_await _routing.routedValue<ReadState>(chatId, std::move(mark));
    if (!_life.current(g)) co_return;
    // The live echo of this mark may have brought the count to zero first and cleared already.
    const std::map<int64_t, int64_t>& unread = _links.unreadCounts();
    const auto before = unread.find(chatId);
    // Taken before sawReads changes the counts. Going from 4 to 0 clears the notifications; 0 to 0
    // or 4 to 1 does not.
    const bool hadUnread = before != unread.end() && before->second > 0;
    _links.sawReads(chatId, answered.first);
    _history.tookReadMark(chatId, upTo);
    auto count = unread.find(chatId);
    if (hadUnread && count != unread.end() && count->second == 0) _history.clearNotifications({chatId});
  } catch (const ApiException& e) {
    if (!_life.current(g)) co_return;
    _links.fail(e.error);
  }
  // Reached after a refusal too; only an outdated generation returns earlier.
  _links.readsChanged();
}

// ---- Sign-out ------------------------------------------------------------------------------------------

void HomeSections::forgetAll() {
  _tab = HomeTab::bot;
  _tabFolders.clear();
  _selectedFolder.reset();
  _folderSnap = {};
  _pendingOpen.reset();
  _pendingTabs.clear();
  _madeUpSaved.reset();
  _life.owe(_changes);
}

}  // namespace plimo
