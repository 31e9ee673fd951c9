// Groups and bots: creating, changing, joining, leaving groups and their members; announcing a chat
// that disappeared (`chatGone`); finding, searching and renaming bots; the profiles of a group's bot
// members.
//
// Every server operation passes its ApiException on and changes the state only after a success.
// A group left from this device is marked in `leftHere` while the request runs, so that the removal
// the server announces meanwhile is quiet as well.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/groups/groups_state.h"

#include "app/api/api_exception.h"
#include "app/api/groups_api.h"
#include "app/api/people_api.h"
#include "app/api/search_api.h"
#include "app/kit/log.h"
#include "app/records/chat_id.h"

namespace plimo {

// Sends group and bot requests to the server and hands the profiles that come back to the chat map
// and rows through GroupsLinks. A fetched profile is stored only if the generation noted before
// the request is still current, so an answer arriving too late leaves the state alone. Removals
// meet in `onGroupRemoved`, whether the server sent the frame or a finished leave or delete built
// it: `tellLeft` decides whether the notice is quiet, then `tellGone` records and emits it.
// `_leftHere` links the two routes, being filled while a request runs and consumed by the
// announcement.
GroupsState::GroupsState(StateLife& life, ChatRouting& routing, Api& home, async::Clock& clock, GroupsLinks& links)
    : _life(life), _routing(routing), _home(home), _clock(clock), _links(links) {}

// ---- Gone chats ------------------------------------------------------------------------------------

bool GroupsState::isGone(int64_t chatId) const { return _gone.contains(chatId) && !_links.knowsProfile(chatId); }

// Both copies are stored before the signal goes out, so a listener already finds the chat in
// `_gone` and in `chatGone()`. The map takes its copy first because the move then empties `gone`.
void GroupsState::tellGone(ChatGone gone) {
  _gone[gone.chatId] = gone;
  _chatGone = std::move(gone);
  _chatGoneChanged.emit(_chatGone);
}

void GroupsState::tellLeft(int64_t chatId, bool here, std::string reason) {
  // Erased in its own statement, not inside the condition below, so that the mark is used up even
  // when `here` already makes the notice quiet.
  const bool leftHere = _leftHere.erase(chatId) > 0;
  const bool quiet = here || leftHere || _links.isBlocked(chatId);
  const BotInfo* profile = _links.profileOf(chatId);
  // Without a profile in the chat map, the id alone tells whether the chat is a group.
  const bool group = profile ? profile->isGroup : isGroupChat(chatId);
  tellGone(ChatGone{.chatId = chatId, .group = group, .reason = std::move(reason), .quiet = quiet});
}

// Dropping the leaving mark too matters for a chat that comes back: a leftover mark would silence
// its next removal.
void GroupsState::chatSeen(int64_t chatId) {
  _gone.erase(chatId);
  _leftHere.erase(chatId);
}

void GroupsState::onGroupRemoved(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  // A frame whose chat id is missing or not an integer is ignored whole.
  if (!chat) return;
  _links.removingChat(*chat);
  // Must come before `removedChat`, which drops the profile that `tellLeft` reads to tell a group
  // from a bot. An absent `here` counts as false and an absent reason as empty.
  tellLeft(*chat, kit::asBool(kit::memberOrNull(frame, "here")) == true, kit::asString(kit::memberOrNull(frame, "reason")).value_or(""));
  _links.removedChat(*chat);
  _life.changed(_changes);
}

// ---- Group profiles ------------------------------------------------------------------------------------

void GroupsState::onGroupFrame(const Json& frame) {
  const Json* group = kit::member(frame, "group");
  if (!group || !kit::isObject(*group)) return;
  std::optional<BotInfo> profile;
  try {
    // Parsing may throw on a malformed group; nothing has been touched by then, so the frame is
    // only logged and dropped.
    profile = BotInfo::fromGroup(*group);
  } catch (const std::exception& e) {
    logError("groups", e);
    return;
  }
  _links.takeGroup(*profile, true);
  _links.scheduleCacheWrite();
  _life.changed(_changes);
}

async::Task<BotInfo> GroupsState::createGroup(std::string title, std::optional<int64_t> leader,
                                              std::vector<int64_t> members) {
  const uint64_t g = _life.generation();
  BotInfo profile = co_await GroupsApi::createGroup(_home, std::move(title), leader, std::move(members));
  // The group exists on the server even when the generation has passed, so the caller still gets
  // its profile while the state stays as it is.
  if (!_life.current(g)) co_return profile;
  _links.takeGroup(profile, true);
  _links.emptyHistory(profile.id);
  _life.changed(_changes);
  co_return profile;
}

async::Task<void> GroupsState::updateGroup(int64_t chatId, std::optional<bool> isPublic,
                                           std::optional<std::string> username) {
  const uint64_t g = _life.generation();
  BotInfo profile = co_await GroupsApi::updateGroup(_home, chatId, isPublic, std::move(username));
  if (!_life.current(g)) co_return;
  // False, because a changed setting is no reason to bring the row to the top, unlike creating or
  // joining a group.
  _links.takeGroup(profile, false);
  _life.changed(_changes);
}

async::Task<void> GroupsState::refreshGroup(int64_t chatId) {
  const uint64_t g = _life.generation();
  BotInfo profile = co_await GroupsApi::groupInfo(_home, chatId);
  if (!_life.current(g)) co_return;
  _links.takeGroup(profile, false);
  _life.changed(_changes);
}

async::Task<void> GroupsState::addMember(int64_t chatId, int64_t accountId) {
  co_await GroupsApi::addMember(_home, chatId, accountId);
  // Reached only when the server accepted the change, since a refusal throws above. The member
  // list is not edited locally; the group's whole profile is read again.
  co_await refreshGroup(chatId);
}

async::Task<void> GroupsState::removeMember(int64_t chatId, int64_t accountId) {
  co_await GroupsApi::removeMember(_home, chatId, accountId);
  co_await refreshGroup(chatId);
}

async::Task<void> GroupsState::setRole(int64_t chatId, int64_t accountId, std::string role) {
  co_await GroupsApi::setRole(_home, chatId, accountId, std::move(role));
  co_await refreshGroup(chatId);
}

async::Task<BotInfo> GroupsState::joinGroup(std::string invite, std::string username) {
  const uint64_t g = _life.generation();
  BotInfo profile = co_await GroupsApi::joinGroup(_home, std::move(invite), std::move(username));
  if (!_life.current(g)) co_return profile;
  _links.takeGroup(profile, true);
  _life.changed(_changes);
  co_return profile;
}

async::Task<GroupPreview> GroupsState::findGroup(std::string invite, std::string username) {
  co_return co_await GroupsApi::findGroup(_home, std::move(invite), std::move(username));
}

// ---- Leaving ---------------------------------------------------------------------------------------

async::Task<void> GroupsState::_leavingHere(int64_t chatId, async::Task<void> action) {
  _leftHere.insert(chatId);
  // The mark stays only for a request that went through: a failure, and a step cut off before its
  // answer, take it away, so that a later removal of the group is told.
  struct Mark {
    GroupsState* groups;
    int64_t chat;
    uint64_t generation;
    bool kept = false;
    ~Mark() {
      // The generation check keeps a late failure from erasing a mark set for the same chat in a
      // newer generation.
      if (!kept && groups->_life.current(generation)) groups->_leftHere.erase(chat);
    }
  } mark{this, chatId, _life.generation()};
  co_await std::move(action);
  // Skipped when the await throws or the coroutine is destroyed while suspended, so the destructor
  // then takes the mark away.
  mark.kept = true;
}

async::Task<void> GroupsState::leaveGroup(int64_t chatId) {
  async::Task<void> leave = GroupsApi::leaveGroup(_home, chatId);
  co_await _goneFromHere(chatId, std::move(leave), "left");
}

async::Task<void> GroupsState::deleteGroup(int64_t chatId) {
  async::Task<void> remove = GroupsApi::deleteGroup(_home, chatId);
  co_await _goneFromHere(chatId, std::move(remove), "deleted");
}

async::Task<void> GroupsState::_goneFromHere(int64_t chatId, async::Task<void> action, std::string reason) {
  const uint64_t g = _life.generation();
  co_await _leavingHere(chatId, std::move(action));
  if (!_life.current(g)) co_return;
  // Removed the way the server's own frame removes it, quietly: the user did it here.
  const Json removed{{"type", "group_removed"}, {"bot_id", chatId}, {"reason", std::move(reason)}, {"here", true}};
  // The `here` flag is needed besides the mark. If the server's frame for chat 7 arrives during
  // the request, `tellLeft` uses up the mark; this second pass finds none and stays quiet only
  // through `here`.
  onGroupRemoved(removed);
}

// ---- Bots and searches ---------------------------------------------------------------------------

async::Task<BotInfo> GroupsState::findBot(std::string username) {
  const uint64_t g = _life.generation();
  BotInfo profile = co_await PeopleApi::findBot(_home, std::move(username));
  // Stores without notifying, which lets `loadMemberCommands` look up several bots and notify
  // once.
  if (_life.current(g)) _links.setProfile(profile);
  co_return profile;
}

async::Task<std::vector<BotInfo>> GroupsState::searchBots(std::string text) {
  const uint64_t g = _life.generation();
  std::vector<BotInfo> found = co_await PeopleApi::searchBots(_home, std::move(text));
  if (_life.current(g)) {
    for (const BotInfo& profile : found) _links.setProfile(profile);
  }
  co_return found;
}

async::Task<std::vector<GroupPreview>> GroupsState::searchGroups(std::string text) {
  co_return co_await PeopleApi::searchGroups(_home, std::move(text));
}

async::Task<std::vector<Member>> GroupsState::searchAccounts(std::string text) {
  co_return co_await PeopleApi::searchAccounts(_home, std::move(text));
}

void GroupsState::botRenamed(BotInfo profile) {
  _links.setProfile(std::move(profile));
  // The row takes the new name from the list.
  _life.tasks().add(_links.refreshChatsQuietly());
  _life.changed(_changes);
}

async::Task<UsageReport> GroupsState::botUsage(int64_t chatId) {
  // Passed as a function because the routing supplies the client that the request runs against.
  std::function<async::Task<UsageReport>(Api&)> usage = [chatId](Api& api) { return SearchApi::botUsage(api, chatId); };
  auto [report, servedBy] = co_await _routing.routedValue(chatId, std::move(usage));
  // A structured binding is not moved implicitly on return, so the report would be copied without
  // the move.
  co_return std::move(report);
}

async::Task<void> GroupsState::loadMemberCommands(int64_t chatId, bool opening) {
  const BotInfo* group = _links.profileOf(chatId);
  if (!group) co_return;
  const int64_t now = _clock.monotonicMs();
  // Holds copies, so the loop that awaits does not depend on `group` staying valid across
  // suspensions.
  std::vector<Member> due;
  for (const Member& member : group->botMembers()) {
    if (_links.knowsProfile(member.id)) continue;
    // With a failure at 100000 ms, a call at 130000 is not yet due, as the gap must exceed 30000,
    // while one at 130001 is. `opening` skips that wait but not an entry holding none.
    auto tried = _memberTries.find(member.id);
    // None: asked right now, or the server does not know the bot.
    const bool isDue = tried == _memberTries.end() ||
                       (tried->second && (opening || now - *tried->second > kMemberRetry.count()));
    if (isDue) due.push_back(member);
  }
  if (due.empty()) co_return;
  // All are marked before the first await, so an overlapping call does not ask for the same bots
  // again.
  for (const Member& member : due) _memberTries[member.id] = std::nullopt;

  const uint64_t g = _life.generation();
  bool found = false;
  for (const Member& member : due) {
    try {
      co_await findBot(member.username);
      found = true;
    } catch (const ApiException& e) {
      // On a 404 the entry stays none, which is never due again; other failures store the time
      // from which the retry wait counts.
      if (e.status != 404) _memberTries[member.id] = _clock.monotonicMs();
    } catch (const std::exception&) {
      _memberTries[member.id] = _clock.monotonicMs();
    }
    if (_life.disposed()) co_return;
  }
  if (found && _life.current(g)) _life.changed(_changes);
}

void GroupsState::forgetAll() {
  _gone.clear();
  _leftHere.clear();
  // With no announcement held, listeners are not called; otherwise they receive none, so a notice
  // on screen can go.
  if (!_chatGone) return;
  _chatGone.reset();
  _chatGoneChanged.emit(_chatGone);
}

}  // namespace plimo
