// Groups and bots: creating, changing, joining, leaving groups and their members; announcing a chat
// that disappeared (`chatGone`); finding, searching and renaming bots; the profiles of a group's bot
// members.
//
// Every server operation passes its ApiException on and changes the state only after a success.
// A group left from this device is marked in `leftHere` while the request runs, so that the removal
// the server announces meanwhile is quiet as well.

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/groups_api.h"
#include "app/api/people_api.h"
#include "app/api/search_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {

// ---- Gone chats ------------------------------------------------------------------------------------

bool AppState::isGone(int64_t chatId) const {
  // A group that was joined again has a profile, so its old entry in `gone` no longer counts, even
  // though it has not been erased.
  return _groups.gone.contains(chatId) && !_chats.bots.containsKey(chatId);
}

void AppState::_tellGone(ChatGone gone) {
  // The map keeps a copy per chat for isGone; the original is then moved into the single latest
  // value that listeners get. Swapping the two lines would store an emptied record.
  _groups.gone[gone.chatId] = gone;
  _chatGone = std::move(gone);
  _chatGoneChanged.emit(_chatGone);
}

void AppState::_tellLeft(int64_t chatId, bool here, std::string reason) {
  // Erased in a statement of its own, so that the mark is used up even when `here` is already
  // true. Inside the condition below it could be skipped and would silence a later removal.
  const bool leftHere = _groups.leftHere.erase(chatId) > 0;
  const bool quiet = here || leftHere || isBlocked(chatId);
  // The profile is preferred to the id for telling a group from a bot, so it must still be in the
  // list when this is called.
  const BotInfo* profile = _chats.bots.find(chatId);
  const bool group = profile ? profile->isGroup : isGroupChat(chatId);
  _tellGone(ChatGone{.chatId = chatId, .group = group, .reason = std::move(reason), .quiet = quiet});
}

void AppState::_onGroupRemoved(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  scheduleCacheWrite();
  _recorder->dropChat(*chat);
  _chatRemoved(*chat);
  // Comes before the row and the profile are removed, because _tellLeft reads the profile.
  _tellLeft(*chat, kit::asBool(kit::memberOrNull(frame, "here")) == true, kit::asString(kit::memberOrNull(frame, "reason")).value_or(""));
  std::erase_if(_chats.chats.list(), [&](const ChatSummary& row) { return row.info.id == *chat; });
  _historyState->forgetWindow(*chat);
  _chats.bots.remove(*chat);
  _chats.unread.erase(*chat);
  // Emitted after the chat's unread entry is gone, so the total no longer counts it.
  _unreadShown.emit(totalUnread());
  notifyListeners();
}

// ---- Group profiles ------------------------------------------------------------------------------------

void AppState::_tookGroup(const BotInfo& profile, bool rowOnTop) {
  bots().set(profile);
  auto row = std::find_if(_chats.chats.begin(), _chats.chats.end(),
                          [&](const ChatSummary& r) { return r.info.id == profile.id; });
  if (row == _chats.chats.end() && !rowOnTop) return;
  _chatEdited(profile.id);
  if (row != _chats.chats.end()) {
    // Last message, read marks, cleared date and room stay.
    row->info = profile;
  } else {
    _chats.chats.insert(_chats.chats.begin(), ChatSummary{.info = profile});
  }
}

void AppState::_onGroupFrame(const Json& frame) {
  const Json* group = kit::member(frame, "group");
  if (!group || !kit::isObject(*group)) return;
  std::optional<BotInfo> profile;
  try {
    // A group that cannot be read is logged and dropped before the state has changed.
    profile = BotInfo::fromGroup(*group);
  } catch (const std::exception& e) {
    logError("groups", e);
    return;
  }
  _tookGroup(*profile, true);
  scheduleCacheWrite();
  notifyListeners();
}

async::Task<BotInfo> AppState::createGroup(std::string title, std::optional<int64_t> leader,
                                           std::vector<int64_t> members) {
  const uint64_t g = _session.generation;
  BotInfo profile = co_await GroupsApi::createGroup(*_api, std::move(title), leader, std::move(members));
  // The session ended while the server worked: the caller still gets the profile, but the new
  // session's lists stay as they are.
  if (!_current(g)) co_return profile;
  _tookGroup(profile, true);
  // A new group has nothing older to fetch when it is opened.
  _chats.history[profile.id] = {};
  _chats.noOlder[profile.id] = true;
  notifyListeners();
  co_return profile;
}

async::Task<void> AppState::updateGroup(int64_t chatId, std::optional<bool> isPublic,
                                        std::optional<std::string> username) {
  const uint64_t g = _session.generation;
  BotInfo profile = co_await GroupsApi::updateGroup(*_api, chatId, isPublic, std::move(username));
  if (!_current(g)) co_return;
  // False, because the caller asked for a change and not for a new row: a group missing from the
  // chat list stays out of it.
  _tookGroup(profile, false);
  notifyListeners();
}

async::Task<void> AppState::refreshGroup(int64_t chatId) {
  const uint64_t g = _session.generation;
  BotInfo profile = co_await GroupsApi::groupInfo(*_api, chatId);
  if (!_current(g)) co_return;
  _tookGroup(profile, false);
  notifyListeners();
}

async::Task<void> AppState::addMember(int64_t chatId, int64_t accountId) {
  co_await GroupsApi::addMember(*_api, chatId, accountId);
  // The group is fetched again to get the new member list. If this second request fails, the
  // caller sees an exception although the member was added.
  co_await refreshGroup(chatId);
}

async::Task<void> AppState::removeMember(int64_t chatId, int64_t accountId) {
  co_await GroupsApi::removeMember(*_api, chatId, accountId);
  co_await refreshGroup(chatId);
}

async::Task<void> AppState::setRole(int64_t chatId, int64_t accountId, std::string role) {
  co_await GroupsApi::setRole(*_api, chatId, accountId, std::move(role));
  co_await refreshGroup(chatId);
}

async::Task<BotInfo> AppState::joinGroup(std::string invite, std::string username) {
  const uint64_t g = _session.generation;
  BotInfo profile = co_await GroupsApi::joinGroup(*_api, std::move(invite), std::move(username));
  if (!_current(g)) co_return profile;
  _tookGroup(profile, true);
  notifyListeners();
  co_return profile;
}

async::Task<GroupPreview> AppState::findGroup(std::string invite, std::string username) {
  co_return co_await GroupsApi::findGroup(*_api, std::move(invite), std::move(username));
}

// ---- Leaving ---------------------------------------------------------------------------------------

async::Task<void> AppState::_leavingHere(int64_t chatId, async::Task<void> action) {
  // Set before the request is awaited, since the server's removal frame may arrive ahead of the
  // answer.
  _groups.leftHere.insert(chatId);
  // The mark stays only for a request that went through: a failure, and a step cut off before its
  // answer, take it away, so that a later removal of the group is told.
  struct Mark {
    // The work is in the destructor because it runs on an exception and also when the coroutine is
    // destroyed while suspended. The generation test keeps it from erasing a mark that belongs to
    // a later session.
    AppState* state;
    int64_t chat;
    uint64_t generation;
    bool kept = false;
    ~Mark() {
      if (!kept && !state->_session.disposed && state->_current(generation)) state->_groups.leftHere.erase(chat);
    }
  } mark{this, chatId, _session.generation};
  co_await std::move(action);
  mark.kept = true;
}

async::Task<void> AppState::leaveGroup(int64_t chatId) {
  async::Task<void> leave = GroupsApi::leaveGroup(*_api, chatId);
  co_await _goneFromHere(chatId, std::move(leave), "left");
}

async::Task<void> AppState::deleteGroup(int64_t chatId) {
  async::Task<void> remove = GroupsApi::deleteGroup(*_api, chatId);
  co_await _goneFromHere(chatId, std::move(remove), "deleted");
}

async::Task<void> AppState::_goneFromHere(int64_t chatId, async::Task<void> action, std::string reason) {
  const uint64_t g = _session.generation;
  co_await _leavingHere(chatId, std::move(action));
  if (!_current(g)) co_return;
  // Removed the way the server's own frame removes it, quietly: the user did it here.
  const Json removed{{"type", "group_removed"}, {"bot_id", chatId}, {"reason", std::move(reason)}, {"here", true}};
  // If the server's frame came first, it has used up the mark, but `here` in this frame keeps the
  // second announcement quiet too.
  _onGroupRemoved(removed);
}

// ---- Bots and searches ---------------------------------------------------------------------------

async::Task<BotInfo> AppState::findBot(std::string username) {
  const uint64_t g = _session.generation;
  BotInfo profile = co_await PeopleApi::findBot(*_api, std::move(username));
  // The result is returned in any case, but stored only while the session that asked is still the
  // current one.
  if (_current(g)) bots().set(profile);
  co_return profile;
}

async::Task<std::vector<BotInfo>> AppState::searchBots(std::string text) {
  const uint64_t g = _session.generation;
  std::vector<BotInfo> found = co_await PeopleApi::searchBots(*_api, std::move(text));
  if (_current(g)) {
    for (const BotInfo& profile : found) bots().set(profile);
  }
  co_return found;
}

async::Task<std::vector<GroupPreview>> AppState::searchGroups(std::string text) {
  co_return co_await PeopleApi::searchGroups(*_api, std::move(text));
}

async::Task<std::vector<Member>> AppState::searchAccounts(std::string text) {
  co_return co_await PeopleApi::searchAccounts(*_api, std::move(text));
}

void AppState::botRenamed(BotInfo profile) {
  bots().set(std::move(profile));
  // The row takes the new name from the list.
  _tasks.add(_refreshChatsQuietly());
  notifyListeners();
}

async::Task<UsageReport> AppState::botUsage(int64_t chatId) {
  std::function<async::Task<UsageReport>(Api&)> usage = [chatId](Api& api) { return SearchApi::botUsage(api, chatId); };
  auto [report, servedBy] = co_await routedAt(chatId, std::move(usage));
  co_return std::move(report);
}

// Looks up the group's bot members whose profiles are not known yet. `opening` skips the wait of
// kMemberRetry after a failed try, but not an entry without a time.
async::Task<void> AppState::loadMemberCommands(int64_t chatId, bool opening) {
  const BotInfo* group = _chats.bots.find(chatId);
  if (!group) co_return;
  const int64_t now = _environment.clock().monotonicMs();
  std::vector<Member> due;
  for (const Member& member : group->botMembers()) {
    if (_chats.bots.containsKey(member.id)) continue;
    auto tried = _groups.memberTries.find(member.id);
    // None: asked right now, or the server does not know the bot.
    const bool isDue = tried == _groups.memberTries.end() ||
                       (tried->second && (opening || now - *tried->second > kMemberRetry.count()));
    if (isDue) due.push_back(member);
  }
  if (due.empty()) co_return;
  // Marked for the whole list before the first wait, so that a call made meanwhile does not ask
  // for the same bots again.
  for (const Member& member : due) _groups.memberTries[member.id] = std::nullopt;

  const uint64_t g = _session.generation;
  bool found = false;
  for (const Member& member : due) {
    try {
      co_await findBot(member.username);
      found = true;
    } catch (const ApiException& e) {
      // On a 404 the entry stays without a time, so the bot is not asked for again while that
      // entry stands. Other failures store the time and become due later.
      if (e.status != 404) _groups.memberTries[member.id] = _environment.clock().monotonicMs();
    } catch (const std::exception&) {
      _groups.memberTries[member.id] = _environment.clock().monotonicMs();
    }
    if (_session.disposed) co_return;
  }
  // Listeners are told once for the whole round instead of after each bot.
  if (found && _current(g)) notifyListeners();
}

// Listeners hear of it only if an announcement was standing; `memberTries` is not touched here.
void AppState::_forgetGroups() {
  _groups.gone.clear();
  _groups.leftHere.clear();
  if (!_chatGone) return;
  _chatGone.reset();
  _chatGoneChanged.emit(_chatGone);
}

}  // namespace plimo
