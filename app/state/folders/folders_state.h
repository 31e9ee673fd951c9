#pragma once

// Chat folders: the snapshot of the home server shown in the user's order, the folders and badges of
// each section, the one queue of folder writes, and muting or reading a whole folder.
//
// The snapshot shown, the selected folder and each section's folder belong to the home sections
// (the chat lists read them); the service reaches them, and the chat rows, through FoldersLinks.
// Views that show only folders listen to the state's core changes and to `changes()`.
//
// No GTK here. Main thread only.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/chat_summary.h"
#include "app/records/folder_snapshot.h"
#include "app/records/home_tab.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;

// What the folders need of the rest of the state.
class FoldersLinks {
 public:
  using RowList = std::vector<const ChatSummary*>;
  using MemoKey = std::vector<std::variant<int64_t, std::string>>;

  // The snapshot the chat lists are narrowed to; setting it tells the lists with the next notification.
  virtual const FolderSnapshot& shownFolders() const = 0;
  virtual void showFolders(FolderSnapshot snapshot) = 0;
  // The folder selected in the current section (remembered for it).
  virtual void selectInTab(std::optional<int64_t> folderId) = 0;
  // The selections of folders the shown snapshot no longer holds go back to all chats.
  virtual void dropGoneSelections() = 0;
  virtual RowList chatsIn(std::optional<int64_t> folderId) const = 0;
  virtual RowList chatsInTab(HomeTab tab, std::optional<int64_t> folderId) = 0;
  virtual const std::vector<ChatSummary>& chatRows() const = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  // The chat's mute preference: "", "always" or "night".
  virtual std::string muteOf(int64_t chatId) const = 0;
  virtual async::Task<void> setMute(int64_t chatId, std::string mute) = 0;
  virtual async::Task<void> readAll(int64_t chatId) = 0;
  virtual bool homeSocketUp() const = 0;
  // A warning toast.
  virtual void warn(const std::string& text) = 0;
  // A value computed at most once between two notifications of the state.
  virtual std::any memoised(const MemoKey& key, const std::function<std::any()>& compute) = 0;

 protected:
  ~FoldersLinks() = default;
};

class FoldersState {
 public:
  using RowList = FoldersLinks::RowList;
  // A folder write that has not ended by then reports false; its answer is still taken when it comes.
  static constexpr async::Millis kFolderWriteLimit{20000};
  // One write's server call, built on the snapshot it is applied to (the newest one when its turn
  // comes, and the refused attempt's snapshot for the second attempt); none when nothing needs
  // writing. May throw FolderGone.
  using FolderBuild = std::function<std::optional<async::Task<FolderSnapshot>>(const FolderSnapshot&)>;

  // `life`, `homeApi`, `clock` and `links` must outlive the service.
  FoldersState(StateLife& life, Api& homeApi, async::Clock& clock, FoldersLinks& links);
  FoldersState(const FoldersState&) = delete;
  FoldersState& operator=(const FoldersState&) = delete;

  // Told after every change of the folders or of the folder selected.
  AreaNotifier& changes() { return _changes; }

  const std::vector<ChatFolder>& folders() const { return _links.shownFolders().folders; }
  const ChatFolder* folderById(int64_t id) const { return _links.shownFolders().byId(id); }
  bool foldersLoaded() const { return _loaded; }
  // The folders offered in a section: those holding a chat of it, and those holding no chat of the
  // list at all. Memoised until the next notification.
  std::vector<ChatFolder> foldersShownIn(HomeTab tab);
  // A folder's badge in a section; muted when every unread chat has any mute ("night" at any hour).
  TabBadge folderUnreadIn(HomeTab tab, int64_t folderId);
  // None selects all chats; an id no folder has does nothing.
  void selectFolder(std::optional<int64_t> folderId);
  // Takes the server's snapshot; silent on failure.
  async::Task<void> loadFolders();
  // Each writes through the queue: false (with a warning) when the home socket is down, the
  // server refused, or no answer came within kFolderWriteLimit.
  async::Task<std::optional<int64_t>> createFolder(std::string title, std::string emoji, std::vector<int64_t> chosen);
  // `opened`: the folder's chats when the editor opened; `chosen`: those chosen when saving. Chats
  // added or removed on another device meanwhile stay as that device left them.
  async::Task<bool> saveFolder(int64_t id, std::vector<int64_t> chosen, std::string emoji, std::set<int64_t> opened,
                               std::string title);
  async::Task<bool> setFolderMember(int64_t folderId, int64_t chatId, bool member);
  // Through the folder write queue; true once the server no longer holds the folder (a folder
  // already gone sends nothing).
  async::Task<bool> deleteFolder(int64_t folderId);
  // Shown at once; back to the server's order when the latest reorder's write ends.
  async::Task<bool> orderFolders(std::vector<int64_t> ids);
  // `ids`: the folders shown in a section, in their new order; hidden folders keep their places.
  async::Task<bool> orderShownFolders(std::vector<int64_t> ids);
  bool folderAllMuted(int64_t folderId) const;
  // Runs after the folder's previous mute work; chats are saved one after another.
  async::Task<void> muteFolder(int64_t folderId, bool mute);
  // Marks read, all at once, every unread chat of the folder in the section (of the whole section for
  // none).
  async::Task<void> readFolder(std::optional<int64_t> folderId, HomeTab tab);

  // ---- What the rest of the state hands in ----
  // The load at account entry, kept until the first connection of the home socket takes it.
  void loadAtEntry();
  // The home socket connected: the first connection waits for the entry's load (and loads again
  // only when that took nothing); later ones load, as a reconnection may have missed changes.
  void homeConnected();
  // Takes a snapshot of the server unless it is older than the one shown.
  void _tookFolders(FolderSnapshot snapshot);
  // The "folders" frame: taken only when strictly newer than the snapshot shown.
  void onFoldersFrame(const Json& frame);
  // Sign-out: the server's snapshot emptied, the queue and the generation started afresh (the
  // shown snapshot and the selections go with the sections). Tells nobody.
  void forgetAll();

 private:
  bool _current(uint64_t folderGeneration) const { return !_life.disposed() && _generation == folderGeneration; }
  // Runs one write through the queue; the flag says whether the server holds the change.
  async::Task<bool> _folderWrite(FolderBuild build);
  // One turn of the write queue, after `previous`; `flag` is the caller's answer.
  async::Task<void> _folderStep(uint64_t folderGeneration, async::Deferred<void> previous, FolderBuild build,
                                async::Deferred<bool> flag, async::Deferred<void> turnDone);
  // At most two attempts; a "folders_changed" refusal takes its snapshot and tries once more.
  async::Task<bool> _folderSend(uint64_t folderGeneration, std::shared_ptr<bool> timedOut, FolderBuild build);
  async::Task<void> _muteFolderRun(int64_t folderId, bool mute, std::optional<async::Deferred<void>> previous,
                                   uint64_t serial, async::Deferred<void> done);

  StateLife& _life;
  Api& _api;
  async::Clock& _clock;
  FoldersLinks& _links;
  AreaNotifier _changes;

  // The last snapshot taken from the server, in the server's order.
  FolderSnapshot _serverFolders;
  // The order of a reorder still being written; every snapshot taken meanwhile is shown in it.
  std::optional<std::vector<int64_t>> _localOrder;
  // Counts reorders that changed the order: only the latest one's end drops `_localOrder`.
  int64_t _orderCalls = 0;
  bool _loaded = false;
  // The load started at account entry, until the first connection of the home socket takes it.
  std::optional<async::Deferred<void>> _entryLoad;
  // The tail of the write queue: each write starts when the one before it ended.
  async::Deferred<void> _queue = app_state::settledStep();
  // Raised at sign-out: writes and answers of an older value change nothing. Never reset.
  uint64_t _generation = 0;
  // The running "mute the whole folder" chain of each folder, told apart by its serial: an entry goes
  // when its own run ends and no later run replaced it.
  std::map<int64_t, std::pair<uint64_t, async::Deferred<void>>> _mutes;
  uint64_t _muteSerial = 0;
};

}  // namespace plimo
