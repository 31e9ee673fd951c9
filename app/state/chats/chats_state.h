#pragma once

// The chats core: the chat rows, the chat map, the read marks of every chat, the change clock that
// lets a chat-list refresh keep later local edits, the chats' homes, the loaded message windows and
// the merge every message that enters or leaves a window goes through (chats_merge.cc), and the
// hand-over of changed rows to the device message store.
//
// Its changes are the core's: it tells the notifier it is given (the state's `coreChanges()`).
//
// No GTK here. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <sigc++/signal.h>

#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/saved_info.h"
#include "app/state/chats/chat_bots.h"
#include "app/state/state_life.h"
#include "app/state/unread_counts.h"

namespace plimo {

struct Account;
class DeviceCopies;
class HistoryState;

// What the chats core reaches of the rest of the state.
struct ChatsLinks {
  // The signed-in account; null when none.
  virtual const Account* user() const = 0;
  // The home client's set of person chat ids, which the chat map keeps in step.
  virtual std::unordered_set<int64_t>& personChats() = 0;
  // Drops the state's memoised values.
  virtual void dropMemos() = 0;
  // The device message store and the JSON chat cache writes.
  virtual DeviceCopies& copies() = 0;
  // The history windows' marks: deleted, vanishing, detached, held back.
  virtual HistoryState& windowsState() = 0;
  // The groups' gone and leaving marks.
  virtual void chatSeen(int64_t chat) = 0;
  virtual void chatRemoved(int64_t chat) = 0;
  // The badge of the in-app alerts after a read mark.
  virtual void showBadge() = 0;
  // The saved-messages summary's loads.
  virtual void savedChanged() = 0;
  virtual int64_t savedNewestId() const = 0;
  virtual void loadSavedSoon() = 0;
  // The chat list is read again soon.
  virtual void refreshSoon() = 0;
  // A text this device restored at start from its own queue.
  virtual bool restoredText(const ChatMessage& message) const = 0;
  // Removes a sent message from the device store.
  virtual void storeDelete(int64_t chat, int64_t messageId) = 0;

 protected:
  ~ChatsLinks() = default;
};

class ChatsState {
 public:
  // `life`, `core` and `links` must outlive the service.
  ChatsState(StateLife& life, AreaNotifier& core, ChatsLinks& links);
  ChatsState(const ChatsState&) = delete;
  ChatsState& operator=(const ChatsState&) = delete;

  // ---- Chats restored from the device --------------------------------------------------------------

  const std::vector<ChatSummary>& chats() const { return _rows.list(); }
  const std::map<int64_t, std::vector<ChatMessage>>& history() const { return _history; }

  // ---- Chat homes and loaded windows ---------------------------------------------------------------

  // Whether a difference of `origin` may change `chat`: a group only from the home server, a chat the
  // state does not know from anyone, any other only from its home.
  bool differenceOwns(const std::string& origin, int64_t chat) const;
  // The loaded history of `chat` is known to reach the chat's first message.
  bool reachesOldest(int64_t chat) const {
    auto found = _noOlder.find(chat);
    return found != _noOlder.end() && found->second;
  }

  // ---- Chat rows and read state --------------------------------------------------------------------

  // Replaces the rows (display order before pinning) and drops the memoised values.
  void setChats(std::vector<ChatSummary> rows);
  // The chat map; every profile of the state goes through it.
  app_state::ChatBots& bots();
  const app_state::ChatBots& bots() const { return _bots; }
  // The kept saved-messages profile, else a fresh one for the account; none when signed out.
  std::optional<BotInfo> savedChat() const;
  // Every chat's unread count, muted chats included.
  int64_t totalUnread() const;
  const std::map<int64_t, int64_t>& readIds() const { return _readIds; }
  const std::map<int64_t, int64_t>& botReadIds() const { return _botReadIds; }
  const std::map<int64_t, int64_t>& unreadCounts() const { return _unread.map(); }
  const std::optional<SavedInfo>& savedInfo() const { return _savedInfo; }
  const std::set<int64_t>& changedRows() const { return _changedRows; }
  // The edit and removal marks of the shared change clock (none when the chat has none).
  std::optional<int64_t> editedAt(int64_t chatId) const;
  std::optional<int64_t> removedAt(int64_t chatId) const;
  // The unread total, for the window title and the tray, after every change of the read marks.
  sigc::signal<void(int64_t)>& unreadShown() { return _unreadShown; }
  // The user's privacy choice for read receipts (group read marks are shown only with it).
  bool readReceiptsOn() const { return _readReceiptsOn; }

  // Steps that other areas, sending and the event dispatch call; none of them notifies.
  // Drops the memoised values and marks the row for the device store (not while rows are restored
  // from it).
  void _summaryChanged(int64_t chatId);
  // A local edit of the chat: _summaryChanged, and the chat's edit mark on the change clock.
  void _chatEdited(int64_t chatId);
  // A removal of the chat: its removal mark on the change clock, its edit mark dropped.
  void _chatRemoved(int64_t chatId);
  // Applies read marks: read and bot-read marks only rise, the unread count is taken as it is.
  void _sawReads(int64_t chatId, const ReadState& reads);
  // Hands the changed rows (and the homes when they changed) to the device store recorder.
  void _recordSummaries();
  // Brings the row up to date after `message` was put into (isNew) or replaced in its window: a new
  // message moves its row to the top; the saved chat's summary counts it. Notifies.
  void _summarise(const ChatMessage& message, bool isNew);
  // Records `origin` as the chat's home for the device copies.
  void _setHome(int64_t chat, const std::string& origin);

  // ---- Message merging (chats_merge.cc) ------------------------------------------------------------

  // Inserts or replaces a message in its chat's window (or keeps it out of a detached window), in
  // the device store when `src` names the origin that delivered it, and in the chat row. A message
  // deleted in this run never comes back; an edit older than the one held is ignored. Its callers
  // notify.
  void _upsert(const ChatMessage& message, bool isEdit = false, const std::optional<std::string>& src = std::nullopt);
  // A message the server accepted from this device: the chat is read up to it.
  void _sent(const ChatMessage& message, std::optional<std::string> src = std::nullopt);
  // Takes one message out of its window, the held-back messages and the chat row. Notifies.
  void _drop(const ChatMessage& message);
  // The server no longer has these files: every window shows them as gone.
  void markFilesGone(const std::vector<std::string>& fileIds);
  // The same for the chats `inChat` takes only (every chat when it is empty).
  void _markFilesGone(const std::vector<std::string>& fileIds, const std::function<bool(int64_t)>& inChat);
  // Told the files the server reported gone (a files_gone frame, a fetch answered 410), as the windows
  // mark them: the decoded pictures of those files are dropped.
  sigc::signal<void(const std::vector<std::string>&)>& filesGoneSeen() { return _filesGoneSeen; }

  // ---- The device copies' reads ----------------------------------------------------------------------

  // Whether a message may go to the device store: the server has it, and it is neither deleted nor
  // vanishing here.
  bool _keptForStore(const ChatMessage& message) const;
  // `last` when it may be stored, else the newest storable message of the chat's window.
  std::optional<ChatMessage> _storableLast(int64_t chatId, const std::optional<ChatMessage>& last) const;
  // The chat's read state as the maps hold it (0 where a map has none), for either device copy.
  ReadState _storedReads(int64_t chatId) const;
  const ChatSummary* _rowOf(int64_t chatId) const { return _rows.find(chatId); }

  // ---- The fields as the other services' sides of the state write them ----------------------------
  // The state's links adapters hand these on to the services that keep rows, windows and marks in
  // step (refresh, deletes, people, groups, history, device copies); the views read the faces above.

  ChatRows& rows() { return _rows; }
  std::map<int64_t, std::vector<ChatMessage>>& windows() { return _history; }
  std::map<int64_t, bool>& noOlder() { return _noOlder; }
  std::map<int64_t, int64_t>& botReadMarks() { return _botReadIds; }
  UnreadCounts& unread() { return _unread; }
  void setSavedInfo(std::optional<SavedInfo> info) { _savedInfo = std::move(info); }
  // Chat id → home origin ("" is the home server).
  std::map<int64_t, std::string>& homes() { return _homes; }
  const std::map<int64_t, std::string>& homes() const { return _homes; }
  // The homes changed since the last hand-over to the device store.
  void homesChanged() { _homesChanged = true; }
  // The changed rows and homes were handed over (or are of no use any more).
  void dropChangedRows();
  int64_t changeClock() const { return _changeClock; }
  void setReadReceiptsOn(bool on) { _readReceiptsOn = on; }
  // The sign-out's part: every row, window, mark and home of the account forgotten.
  void forgetAll();

 private:
  bool _isSaved(int64_t chat) const;

  StateLife& _life;
  AreaNotifier& _core;
  ChatsLinks& _links;

  ChatRows _rows;
  std::map<int64_t, std::vector<ChatMessage>> _history;
  std::map<int64_t, bool> _noOlder;
  std::map<int64_t, std::string> _homes;
  app_state::ChatBots _bots;
  // Raised only (botReadIds: set to 0 for a group while group read marks are off).
  std::map<int64_t, int64_t> _readIds;
  std::map<int64_t, int64_t> _botReadIds;
  UnreadCounts _unread;
  // Rows changed since the last hand-over to the device message store.
  std::set<int64_t> _changedRows;
  // The saved-messages chat's summary (count, bytes, newest message); none until loaded.
  std::optional<SavedInfo> _savedInfo;
  bool _homesChanged = false;
  // One shared change clock: a chat-list refresh that started before a local edit or removal keeps
  // the edit and does not bring the removed chat back.
  int64_t _changeClock = 0;
  std::map<int64_t, int64_t> _editedAt;
  std::map<int64_t, int64_t> _removedAt;
  bool _readReceiptsOn = true;
  sigc::signal<void(int64_t)> _unreadShown;
  sigc::signal<void(const std::vector<std::string>&)> _filesGoneSeen;
};

}  // namespace plimo
