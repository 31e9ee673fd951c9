#pragma once

// The chat-list refresh: the full re-read of every origin's chat list beside the incremental sync,
// merged into the rows, the homes, the read marks and the sync marks; the full reload of one origin
// that a keeper falls back to when its catch-up cannot go on; the reloads a socket's return, a
// rebuilt person chat or an unknown chat asks for.
//
// The refresh numbers are kept apart from the chat rows: a sign-out replaces the rows whole, but
// the numbers keep rising across it, so that a late answer of the ended session is never taken for
// a newer one.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/chats_with_mark.h"
#include "app/records/read_state.h"
#include "app/records/sync_mark.h"
#include "app/state/state_life.h"
#include "app/store/store_recorder.h"

namespace plimo {

class Api;
class CallsState;
class GroupsState;
class HistoryState;
class ServerSync;

// What the refresh needs of the areas still inside the state: the servers and their clients and
// sync keepers, the device store, the chat rows, homes, profiles and read marks, and the live frames
// held until a list tells a chat's home.
class ChatListRefreshLinks {
 public:
  // The known server origins, in the server list's order, and the home server's own origin.
  virtual const std::vector<std::string>& servers() const = 0;
  virtual std::string homeOrigin() const = 0;
  virtual async::Task<void> loadServers() = 0;
  virtual bool knownServer(const std::string& origin) const = 0;
  virtual bool signedIn() const = 0;
  // The caches are bound to the account: list requests then run under the sync limits.
  virtual bool cacheReady() const = 0;
  virtual bool isSaved(int64_t chat) const = 0;
  // The client of `origin` ("" for the home server); throws for an origin the state refuses.
  virtual Api& apiAt(const std::string& origin) = 0;
  // `request` raced against the sync time limit and a sign-out's cancel.
  virtual async::Task<ChatsWithMark> syncRequest(async::Task<ChatsWithMark> request) = 0;
  // The sync keeper of `origin`, made on first use.
  virtual ServerSync& syncFor(const std::string& origin) = 0;
  virtual StoreRecorder& recorder() = 0;
  // The lists' rows into the device store (nothing while it is not on).
  virtual void storeLists(const std::map<std::string, std::optional<ChatsWithMark>>& results,
                          const std::map<int64_t, std::set<std::string>>& listedBy,
                          const std::vector<int64_t>& vanished, bool full, const std::vector<ChatSummary>& rows) = 0;
  virtual void scheduleCacheWrite() = 0;
  // Follows the live events of a further server.
  virtual void watch(const std::string& origin) = 0;

  virtual const std::vector<ChatSummary>& rows() const = 0;
  virtual void setChats(std::vector<ChatSummary> rows) = 0;
  // The shared change clock, and the chat's edit and removal marks on it (none when it has none).
  virtual int64_t changeClock() const = 0;
  virtual std::optional<int64_t> editedAt(int64_t chat) const = 0;
  virtual std::optional<int64_t> removedAt(int64_t chat) const = 0;
  virtual std::string homeOf(int64_t chat) const = 0;
  virtual void setHome(int64_t chat, const std::string& origin) = 0;
  virtual const BotInfo* botOf(int64_t chat) const = 0;
  virtual void setBot(const BotInfo& profile) = 0;
  virtual void removeBot(int64_t chat) = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  virtual void forgetUnread(int64_t chat) = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  // The row of the chat changed (the device store and the memoised values learn it).
  virtual void summaryChanged(int64_t chat) = 0;
  // The loaded windows; a dropped one is read again from the chat's new home.
  virtual const std::map<int64_t, std::vector<ChatMessage>>& windows() const = 0;
  virtual void dropWindow(int64_t chat) = 0;

  // Frames held until a list of their origin is read: how many were ever held, whether some of
  // `origin` still wait, those to hand on after a list of `origin` was taken, and dropping them.
  virtual uint64_t framesHeld() const = 0;
  virtual bool holdsFrames(const std::string& origin) const = 0;
  virtual void replayHeldFrames(const std::string& origin, uint64_t heldBefore) = 0;
  virtual void dropHeldFrames(const std::string& origin) = 0;

  // The rows, homes or windows changed: the core's listeners and the whole state's are told.
  virtual void coreChanged() = 0;

 protected:
  ~ChatListRefreshLinks() = default;
};

class ChatListRefresh {
 public:
  // A socket back after a longer outage may have missed more than its catch-up can tell.
  static constexpr async::Millis kLongOutage{3600000};
  // A sync mark as the device store keeps it.
  static std::optional<StoreMark> storeMark(const std::optional<SyncMark>& mark);

  // Everything given must outlive the service.
  ChatListRefresh(StateLife& life, async::Clock& clock, CallsState& calls, GroupsState& groups,
                  HistoryState& history, ChatListRefreshLinks& links);
  ChatListRefresh(const ChatListRefresh&) = delete;
  ChatListRefresh& operator=(const ChatListRefresh&) = delete;

  // Told after a refresh applied its lists (the marks and failures below with the rows).
  AreaNotifier& changes() { return _changes; }

  // Reloads the chat list from every origin of the account (`only` none), or from one ("" is the
  // home server; an origin the server list does not hold asks nobody), and merges the answers.
  // `fence` keeps the device store from taking the origin's old sync mark meanwhile. Never fails
  // for an origin that cannot be reached: that origin's retry job "chats" asks again.
  async::Task<void> refreshChats(std::optional<std::string> only = std::nullopt, bool fence = false);
  // The outcome of each origin's last list request: the mark its answer carried, and the origins
  // whose request failed.
  const std::map<std::string, std::optional<SyncMark>>& listMarks() const { return _listMarks; }
  const std::set<std::string>& listFailed() const { return _listFailed; }
  int64_t refreshSeq() const { return _seq; }
  int64_t refreshApplied() const { return _applied; }
  // A refresh is still running (at entry: until the list asked again for a changed server list
  // was merged too).
  bool refreshing() const { return _running > 0; }

  // The chat list of `only` (every origin when none) read again; a failure leaves the rows as they
  // were for the next refresh.
  async::Task<void> refreshChatsQuietly(std::optional<std::string> only = std::nullopt);
  // The server rebuilt a person chat ("chat_reload"): its stored copy is wiped and an opened chat
  // loaded again from the server, an unopened one's window forgotten, then that origin's chat list
  // read again. Never fails.
  async::Task<void> reloadPersonChat(int64_t chatId, std::string origin);
  // The further origins of the account, in the server list's order (the home server's own entry
  // left out).
  std::vector<std::string> otherOrigins() const;
  // The full reload of an origin whose catch-up cannot go on: a fenced refresh of its list, its
  // loaded chats reopened, a fresh mark. Fails with "Chat list unavailable" when the list failed.
  async::Task<void> fetchAgainOld(std::string origin);
  // Owes `origin` that full reload: the retry job of its sync keeper, run at the keeper's next pass.
  void owedReload(const std::string& origin);
  // At entry: the list now, and again when the server list that arrives differs from the one known.
  // `windows`: the chats whose history was loaded when the sign-in began, with their homes then.
  async::Task<void> refreshAtEntry(std::vector<std::string> knownServers, std::map<int64_t, std::string> windows);
  // An origin's socket changed state: after an outage of more than kLongOutage, or when `listDue`, the
  // origin's list is reloaded ("" reloads the home server's).
  void noteSocketState(const std::string& origin, bool connected, bool listDue = false);
  // Reads the chat list again soon (of one origin, or of all for none) for a caller that only needs
  // it read once more after now: one such refresh runs at a time per scope, and asks made while it
  // runs cost one more run after it.
  void refreshSoon(std::optional<std::string> only);
  // The sign-out's part: the numbers move past every refresh still in flight.
  void forgetAll();

 private:
  // `previousWindows`: the chats whose history was loaded when the sign-in began, with the home they
  // had then, so that a chat that moved is reopened even when no list holds it any more.
  async::Task<void> _refreshChatsFrom(std::optional<std::string> only = std::nullopt, bool fence = false,
                                      std::map<int64_t, std::string> previousWindows = {});
  // The holds a refresh put on the recorder, released by _refreshChatsFrom however the run ended.
  struct RefreshHolds {
    StoreRecorder::Holder token = nullptr;
    std::set<std::string> origins;
  };
  async::Task<void> _refreshRun(std::optional<std::string> only, bool fence, RefreshHolds& holds,
                                std::map<int64_t, std::string> previousWindows);
  // The origin's list with its mark; none on any failure.
  async::Task<std::optional<ChatsWithMark>> _askList(std::string origin);
  async::Task<void> _refreshSoonRun(std::optional<std::string> only, uint64_t generation);

  StateLife& _life;
  async::Clock& _clock;
  CallsState& _calls;
  GroupsState& _groups;
  HistoryState& _history;
  ChatListRefreshLinks& _links;
  AreaNotifier _changes;
  // Every refresh takes the number after `_seq`; `_applied` is the latest one whose answers were used.
  int64_t _seq = 0;
  int64_t _applied = 0;
  // Per origin: the mark of its last answered list (none when that answer had none), and whether its
  // last list request failed.
  std::map<std::string, std::optional<SyncMark>> _listMarks;
  std::set<std::string> _listFailed;
  // When each socket ("" is the home one) went down; absent while it is up.
  std::map<std::string, int64_t> _lostAt;
  // Refreshes still running, the entry's pair counted as one until both ended.
  int _running = 0;
  // The refreshes of refreshSoon running, by what they ask (none: every origin), each with whether
  // one more was asked for meanwhile.
  std::map<std::optional<std::string>, bool> _soon;
};

}  // namespace plimo
