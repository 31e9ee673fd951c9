#pragma once

// The home sections: the chat order (pinned chats first), the section of each chat, the unread badge
// of each section with mutes and the night window, the selected section and the folder each
// remembers, the folder snapshot the chat lists are narrowed to, the open requests that
// notifications, links and other screens send to the home screen, and marking a chat read from its row.
//
// The rows, the chat map, the read marks and the preferences belong to the chat rows; the service
// reaches them through HomeSectionsLinks. Views that show only the sections listen to the state's
// core changes and to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/chat_summary.h"
#include "app/records/folder_snapshot.h"
#include "app/records/home_tab.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class ChatRouting;
class HistoryState;
struct ChatFolder;
struct ChatPref;
struct Prefs;
struct ReadState;
struct SavedInfo;

// What the home sections need of the rest of the state.
class HomeSectionsLinks {
 public:
  using MemoKey = std::vector<std::variant<int64_t, std::string>>;

  // The rows in display order before pinning.
  virtual const std::vector<ChatSummary>& chatRows() const = 0;
  // The chat's row; null when none.
  virtual const ChatSummary* rowOf(int64_t chatId) const = 0;
  // The profile the chat map holds; null when none.
  virtual const BotInfo* profileOf(int64_t id) const = 0;
  virtual const std::optional<SavedInfo>& savedInfo() const = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  // The signed-in account's id; none while nobody is signed in.
  virtual std::optional<int64_t> ownId() const = 0;
  virtual bool isSaved(int64_t chatId) const = 0;
  virtual const Prefs& prefs() const = 0;
  // Shows the chat's new preference at once and writes `changes` to the server; undone when the
  // server refuses (its text goes to the errors).
  virtual async::Task<void> savePref(int64_t chatId, Json changes, ChatPref pref) = 0;
  // The missed calls (with missed room calls while the room calls exist); none while there is no
  // call controller.
  virtual std::optional<int64_t> missedCalls() = 0;
  // Read marks the server answered, applied to the chat's marks and count.
  virtual void sawReads(int64_t chatId, const ReadState& reads) = 0;
  // An error toast.
  virtual void fail(const std::string& text) = 0;
  // Tells the state's listeners of a change of the read marks.
  virtual void readsChanged() = 0;
  // A badge computed at most once between two notifications of the state.
  virtual TabBadge memoisedBadge(const MemoKey& key, const std::function<TabBadge()>& compute) = 0;
  // Drops the state's memoised values.
  virtual void forgetMemos() = 0;

 protected:
  ~HomeSectionsLinks() = default;
};

class HomeSections {
 public:
  // Rows are handed out by address: valid until the rows next change.
  using RowList = std::vector<const ChatSummary*>;

  // `life`, `routing`, `home` (the home server's client), `clock`, `history` and `links` must outlive
  // the service.
  HomeSections(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock, HistoryState& history,
               HomeSectionsLinks& links);
  HomeSections(const HomeSections&) = delete;
  HomeSections& operator=(const HomeSections&) = delete;

  // Told after every change of the selected section, its folder or the folder snapshot.
  AreaNotifier& changes() { return _changes; }

  // ---- Order ----
  // Pinned chats first, the latest pinned first; then the others in row order.
  RowList orderedChats() const;
  // orderedChats narrowed to a folder's chats; all of them for none or an unknown folder.
  RowList chatsIn(std::optional<int64_t> folderId) const;
  // The rows of one section. The people section leads with the saved-messages chat, made up when the
  // rows have none and no folder is given.
  RowList chatsInTab(HomeTab tab, std::optional<int64_t> folderId = std::nullopt);

  // ---- Pins and mutes ----
  bool isPinned(int64_t chatId) const;
  // Pinning an already pinned chat keeps its pin time. Shown at once; undone when the server refuses
  // (its text goes to errors()).
  async::Task<void> setPinned(int64_t chatId, bool pinned);
  // `mute`: "", "always" or "night".
  async::Task<void> setMute(int64_t chatId, std::string mute);
  // "always", or "night" while the local time lies in the user's night window.
  bool isMuted(int64_t chatId) const;
  // Notifications of the chat are silenced because people notifications are off.
  bool _peopleQuiet(int64_t chatId) const;

  // ---- Badges ----
  // The unread messages of `rows`, muted when every chat holding some is muted.
  TabBadge tabUnread(const RowList& rows) const;
  // Memoised until the next notification: a "night" mute changes the look only then.
  TabBadge tabBadge(HomeTab tab);

  // ---- Sections and folders ----
  HomeTab tab() const { return _tab; }
  // Selects the section and its remembered folder; the selected section again does nothing.
  void selectTab(HomeTab tab);
  std::optional<int64_t> selectedFolder() const { return _selectedFolder; }
  // The folder selected in the current section, remembered for it; told with the next notification.
  void selectFolder(std::optional<int64_t> folderId);
  // The folders the chat lists are narrowed to; a new one is told with the next notification.
  const FolderSnapshot& folderSnap() const { return _folderSnap; }
  void setFolderSnap(FolderSnapshot snapshot);
  // The selections of folders the snapshot no longer holds go back to all chats.
  void dropGoneSelections();

  // ---- Open requests ----
  // Asks the home screen to open a chat (at a message, which the chat opening takes with
  // takePendingJump, in a section); kept as pending while no home screen listens on openRequests().
  void requestOpen(int64_t chatId, std::optional<int64_t> at = std::nullopt, std::optional<HomeTab> tab = std::nullopt);
  // Once: the chat asked to open before the home screen listened.
  std::optional<int64_t> takePendingOpen();
  std::optional<HomeTab> takePendingTab(int64_t chatId);
  sigc::signal<void(int64_t)>& openRequests() { return _openRequests; }
  // The window should come to the front (restored, shown, focused).
  sigc::signal<void()>& frontWanted() { return _frontWanted; }

  // ---- Read all ----
  // Marks the chat read up to its row's last message; a refusal goes to the errors.
  async::Task<void> readAll(int64_t chatId);

  // Sign-out: the selected section goes back to the bots, the folders, selections, pending opens
  // and the made-up saved row are forgotten.
  void forgetAll();

 private:
  // The folder's chats when such a folder exists.
  const ChatFolder* _folder(std::optional<int64_t> folderId) const;
  // The local hour and minute of the state's clock.
  std::pair<int, int> _localHourMinute() const;

  StateLife& _life;
  ChatRouting& _routing;
  Api& _home;
  async::Clock& _clock;
  HistoryState& _history;
  HomeSectionsLinks& _links;
  AreaNotifier _changes;

  HomeTab _tab = HomeTab::bot;
  std::map<HomeTab, std::optional<int64_t>> _tabFolders;
  std::optional<int64_t> _selectedFolder;
  FolderSnapshot _folderSnap;
  // A chat asked to open while no home screen listened.
  std::optional<int64_t> _pendingOpen;
  std::map<int64_t, HomeTab> _pendingTabs;
  // The made-up saved-messages row of the people section (rows are handed out by address).
  std::optional<ChatSummary> _madeUpSaved;
  sigc::signal<void(int64_t)> _openRequests;
  sigc::signal<void()> _frontWanted;
};

}  // namespace plimo
