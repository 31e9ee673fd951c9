#pragma once

// Groups and bots: creating, changing, joining, leaving and deleting groups and their members;
// announcing a chat that disappeared (`chatGone`); finding, searching and renaming bots; the
// profiles of a group's bot members.
//
// The chat map and the rows belong to the chat rows; the service reaches them through GroupsLinks.
// Views that show only groups listen to the state's core changes and to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/chat_gone.h"
#include "app/records/group_preview.h"
#include "app/records/member.h"
#include "app/records/usage_report.h"
#include "app/state/chat_routing.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;

// What the groups service needs of the rest of the state.
class GroupsLinks {
 public:
  // The profile the chat map holds; null when none.
  virtual const BotInfo* profileOf(int64_t id) const = 0;
  virtual bool knowsProfile(int64_t id) const = 0;
  // Into the chat map.
  virtual void setProfile(BotInfo profile) = 0;
  // The new profile of a group the user is in: into the chat map and its row (a new row at the top
  // when `rowOnTop`).
  virtual void takeGroup(const BotInfo& profile, bool rowOnTop) = 0;
  // A new group has nothing older to fetch when it is opened.
  virtual void emptyHistory(int64_t chatId) = 0;
  // The first part of a chat's removal: the device copies drop it and its change is clocked.
  virtual void removingChat(int64_t chatId) = 0;
  // The rest: its row, pins, window, profile and unread count go.
  virtual void removedChat(int64_t chatId) = 0;
  virtual bool isBlocked(int64_t id) const = 0;
  // The device copy of the chats is written soon.
  virtual void scheduleCacheWrite() = 0;
  // The chat list read again; a failure is logged and leaves the rows as they were.
  virtual async::Task<void> refreshChatsQuietly() = 0;

 protected:
  ~GroupsLinks() = default;
};

class GroupsState {
 public:
  static constexpr async::Millis kMemberRetry{30000};

  // `life`, `routing`, `home` (the home server's client), `clock` and `links` must outlive the service.
  GroupsState(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock, GroupsLinks& links);
  GroupsState(const GroupsState&) = delete;
  GroupsState& operator=(const GroupsState&) = delete;

  // Told after every change of a group, a bot profile or a chat gone.
  AreaNotifier& changes() { return _changes; }

  // ---- Groups and bots ----
  // Every operation fails with the server's ApiException and then changes nothing.
  async::Task<BotInfo> createGroup(std::string title, std::optional<int64_t> leader, std::vector<int64_t> members);
  async::Task<void> updateGroup(int64_t chatId, std::optional<bool> isPublic = std::nullopt,
                                std::optional<std::string> username = std::nullopt);
  async::Task<void> refreshGroup(int64_t chatId);
  async::Task<void> addMember(int64_t chatId, int64_t accountId);
  async::Task<void> removeMember(int64_t chatId, int64_t accountId);
  async::Task<void> setRole(int64_t chatId, int64_t accountId, std::string role);
  async::Task<BotInfo> joinGroup(std::string invite, std::string username);
  async::Task<GroupPreview> findGroup(std::string invite = "", std::string username = "");
  // A refusal leaves no mark that the group is being left.
  async::Task<void> leaveGroup(int64_t chatId);
  async::Task<BotInfo> findBot(std::string username);
  async::Task<std::vector<BotInfo>> searchBots(std::string text);
  async::Task<std::vector<GroupPreview>> searchGroups(std::string text);
  async::Task<std::vector<Member>> searchAccounts(std::string text);
  // A bot's new profile after a name change; the chat list is fetched again.
  void botRenamed(BotInfo profile);
  async::Task<UsageReport> botUsage(int64_t chatId);
  // Fetches the profiles of the group's bot members the chat map lacks, for their commands. A bot the
  // server does not know is asked once; one that failed otherwise after 30 s, or at once on `opening`.
  async::Task<void> loadMemberCommands(int64_t chatId, bool opening);
  bool isGone(int64_t chatId) const;
  // The last chat announced as gone (none after sign-out); the chat screen shows its notice.
  const std::optional<ChatGone>& chatGone() const { return _chatGone; }
  // Every announcement, an equal one again included (the same chat may go twice).
  sigc::signal<void(const std::optional<ChatGone>&)>& chatGoneChanged() { return _chatGoneChanged; }

  // ---- Deleting groups ----
  // Deletes a group the user owns; on success it goes the way a removal by the server does, quietly.
  // A refusal is thrown and changes nothing.
  async::Task<void> deleteGroup(int64_t chatId);

  // ---- What the rest of the state hands in ----
  // The handler of the "group_removed" frame (the live dispatch calls it; leaveGroup feeds it too).
  void onGroupRemoved(const Json& frame);
  // The handler of the "group" frame: the group's new profile and row.
  void onGroupFrame(const Json& frame);
  // Announces a removed chat; quiet when `here`, when left from this device or when it is blocked.
  void tellLeft(int64_t chatId, bool here = false, std::string reason = "");
  void tellGone(ChatGone gone);
  // A chat seen again is no longer gone nor being left; a removed one is no longer gone.
  void chatSeen(int64_t chatId);
  void chatRemoved(int64_t chatId) { _gone.erase(chatId); }
  // Sign-out: the gone chats, the marks of leaving and the last announcement.
  void forgetAll();

 private:
  // Marks the group as left from here while `action` runs; a failure takes the mark back.
  async::Task<void> _leavingHere(int64_t chatId, async::Task<void> action);
  // Runs `action` (leaving or deleting the group) marked as leaving here, then removes the group.
  async::Task<void> _goneFromHere(int64_t chatId, async::Task<void> action, std::string reason);

  StateLife& _life;
  ChatRouting& _routing;
  Api& _home;
  async::Clock& _clock;
  GroupsLinks& _links;
  AreaNotifier _changes;

  // Chats announced as gone and not seen again since.
  std::map<int64_t, ChatGone> _gone;
  // Groups being left or deleted from this device: their removal is announced quietly.
  std::set<int64_t> _leftHere;
  // Bot members of groups whose profile was asked for: none while asking or when the server does not
  // know the bot; else when the last attempt failed (monotonic ms). Lasts as long as the state.
  std::map<int64_t, std::optional<int64_t>> _memberTries;
  std::optional<ChatGone> _chatGone;
  sigc::signal<void(const std::optional<ChatGone>&)> _chatGoneChanged;
};

}  // namespace plimo
