// Chat profiles, blocks, contacts and people: the blocked list and what it takes out of the chat list
// and the group windows, reports, contacts, and how person profiles are refreshed and merged.

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/avatar_book.h"
#include "app/api/people_api.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/calls/calls_state.h"

namespace plimo {
namespace {

constexpr int64_t kPersonRefreshMs = 60000;

// The person behind a person profile (a placeholder made before its profile arrived included).
PersonInfo personOf(const BotInfo& profile) {
  return profile.person ? *profile.person : PersonInfo::fromJson(profile.toJson());
}

}  // namespace

BotInfo AppState::_personWith(const PersonInfo& person, const Json& changes) {
  Json value = person.toJson();
  for (const auto& [key, changed] : changes.items()) value[key] = changed;
  return BotInfo::fromPerson(value);
}

// ---- Blocks --------------------------------------------------------------------------------------------

bool AppState::isBlocked(int64_t accountId) const {
  return std::any_of(_people.blocked.begin(), _people.blocked.end(),
                     [accountId](const Member& member) { return member.id == accountId; });
}

async::Task<void> AppState::loadBlocks() {
  const uint64_t g = _session.generation;
  try {
    std::vector<Member> list = co_await AccountApi::blocks(*_api);
    if (!_current(g)) co_return;
    // The group call rooms are told here once they exist.
    _people.blocked = std::move(list);
    notifyListeners();
  } catch (const std::exception&) {
    // The list stays as it was; the next entry into the account loads it again.
  }
}

async::Task<void> AppState::block(int64_t accountId) {
  const uint64_t g = _session.generation;
  const int64_t framesBefore = _people.blockFrames;
  std::vector<Member> list = co_await AccountApi::block(*_api, accountId);
  if (_current(g)) _tookBlocksAnswer(std::move(list), framesBefore);
}

async::Task<void> AppState::unblock(int64_t accountId) {
  const uint64_t g = _session.generation;
  const int64_t framesBefore = _people.blockFrames;
  std::vector<Member> list = co_await AccountApi::unblock(*_api, accountId);
  if (!_current(g)) co_return;
  _tookBlocksAnswer(std::move(list), framesBefore);
  // The unblocked bot's or person's chat comes back with the list.
  co_await refreshChats();
}

void AppState::_tookBlocksAnswer(std::vector<Member> list, int64_t framesBefore) {
  std::set<int64_t> ids;
  for (const Member& member : list) ids.insert(member.id);
  // The echo may come before the answer: then there is nothing left to wait for, and nothing to take
  // when the echo already brought the list.
  const bool echoed = _people.blockFrames > framesBefore && _people.lastBlockFrame == ids;
  std::set<int64_t> held;
  for (const Member& member : _people.blocked) held.insert(member.id);
  if (echoed && ids == held) return;
  if (!echoed) _people.awaitedBlockEchoes.push_back(std::move(ids));
  _sawBlocks(std::move(list));
}

void AppState::_sawBlocks(std::vector<Member> list) {
  std::set<int64_t> before;
  for (const Member& member : _people.blocked) before.insert(member.id);
  _people.blocked = std::move(list);
  std::set<int64_t> now;
  for (const Member& member : _people.blocked) now.insert(member.id);
  std::vector<int64_t> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  const bool anyRemoved = std::any_of(before.begin(), before.end(), [&](int64_t id) { return !now.contains(id); });

  // A blocked bot's chat goes; a blocked person's chat stays with its history.
  for (int64_t id : added) {
    if (!_api->isPerson(id)) _chatRemoved(id);
  }
  _recorder->block(added);
  for (int64_t id : added) {
    if (!_api->isPerson(id)) _recorder->dropChat(id);
  }
  if (anyRemoved) _recorder->unblockAllGroups();

  std::erase_if(_chats.chats.list(), [&](const ChatSummary& row) {
    return !row.info.isGroup && !row.info.isPerson && now.contains(row.info.id);
  });
  for (int64_t id : now) {
    if (!_api->isPerson(id)) _chats.unread.erase(id);
  }
  // A blocked member's messages leave every window but person chats (the saved chat's included).
  for (auto& [chatId, window] : _chats.history) {
    if (_api->isPerson(chatId)) continue;
    std::erase_if(window, [&](const ChatMessage& message) { return message.from && now.contains(message.from->id); });
  }
  _unreadShown.emit(totalUnread());
  _callsState->blocksChanged();
  notifyListeners();
}

async::Task<void> AppState::report(int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                                   std::string reason) {
  co_await AccountApi::report(*_api, accountId, chatId, messageId, std::move(note), std::move(reason));
}

// ---- Contacts ------------------------------------------------------------------------------------------

async::Task<void> AppState::addContact(int64_t personId) {
  std::optional<std::string> noAlias;
  co_await _putContact(personId, std::move(noAlias));
}

async::Task<void> AppState::renameContact(int64_t personId, std::string alias) {
  std::optional<std::string> trimmed = std::string(kit::trim(alias));
  co_await _putContact(personId, std::move(trimmed));
}

async::Task<void> AppState::_putContact(int64_t personId, std::optional<std::string> alias) {
  const uint64_t g = _session.generation;
  PersonInfo answer = co_await PeopleApi::putContact(*_api, personId, std::move(alias));
  if (!_current(g)) co_return;
  const BotInfo* known = _chats.bots.find(personId);
  const PersonInfo person = known && known->isPerson ? personOf(*known) : answer;
  Json changes{{"contact", true}, {"stranger", false}, {"partial", false}, {"alias", answer.alias}};
  _personSeen(_personWith(person, changes));
  contactsChanged();
}

async::Task<void> AppState::removeContact(int64_t personId) {
  const uint64_t g = _session.generation;
  co_await PeopleApi::deleteContact(*_api, personId);
  if (!_current(g)) co_return;
  const BotInfo* known = _chats.bots.find(personId);
  if (known && known->isPerson) {
    Json changes{{"contact", false}, {"alias", ""}};
    _personSeen(_personWith(personOf(*known), changes));
  }
  contactsChanged();
}

void AppState::contactsChanged() {
  ++_people.contactsRevision;
  notifyListeners();
}

// ---- Person profiles -----------------------------------------------------------------------------------

void AppState::_personSeen(BotInfo profile, bool fresh) {
  _memos.clear();
  if (fresh) _avatarBook.learn(profile.id, profile.avatar);
  for (ChatSummary& row : _chats.chats) {
    if (row.info.id != profile.id) continue;
    row = ChatSummary{.info = profile, .lastMessage = row.lastMessage, .read = row.read, .clearedAt = row.clearedAt};
  }
  bots().set(std::move(profile));
  scheduleCacheWrite();
  notifyListeners();
}

void AppState::rememberPerson(const PersonInfo& person) {
  const BotInfo* known = _chats.bots.find(person.id);
  if (known && known->isPerson) _personSeen(BotInfo::fromPerson(person.toJson()), true);
}

void AppState::_refreshPerson(int64_t personId) {
  const BotInfo* known = _chats.bots.find(personId);
  if (!known || !known->isPerson) return;
  const PersonInfo person = personOf(*known);
  if (person.deleted || person.username.empty()) return;
  const int64_t now = _environment.clock().monotonicMs();
  auto last = _people.personTries.find(personId);
  if (last != _people.personTries.end() && now - last->second < kPersonRefreshMs) return;
  _people.personTries[personId] = now;
  _tasks.add(_refreshPersonRun(personId, person.username));
}

void AppState::_tookPageProfile(int64_t chat, const BotInfo& answered) {
  const BotInfo* held = _chats.bots.find(chat);
  const bool partial = answered.isPerson && personOf(answered).partial;
  // A refresh that already answered must not lose to the thinner profile of the page.
  if (partial && held && held->isPerson && !personOf(*held).partial) return;
  bots().set(answered);
  if (!partial) return;
  if (!personOf(answered).username.empty()) {
    _refreshPerson(chat);
    return;
  }
  // The row keeps its profile until the list brings the person.
  _tasks.add(_refreshChatsQuietly());
}

async::Task<void> AppState::_refreshChatsQuietly(std::optional<std::string> only) {
  try {
    co_await refreshChats(std::move(only));
  } catch (const std::exception& e) {
    logLine("refreshChats", typeid(e).name());
  }
}

async::Task<void> AppState::_refreshPersonRun(int64_t personId, std::string username) {
  const uint64_t g = _session.generation;
  try {
    PersonInfo answer = co_await PeopleApi::person(*_api, std::move(username));
    // A renamed account may answer to the old name with another id: that is not this person.
    if (!_current(g) || answer.id != personId) co_return;
    _personSeen(BotInfo::fromPerson(answer.toJson()), true);
  } catch (const std::exception&) {
    // The profile stays; the next opening after a minute tries again.
  }
}

void AppState::_peerAnswered(int64_t chatId, std::optional<bool> needsUpdate) {
  const BotInfo* known = _chats.bots.find(chatId);
  if (!known || !known->isPerson) return;
  const PersonInfo person = personOf(*known);
  if (person.deleted) return;
  const bool update = needsUpdate.value_or(person.needsUpdate);
  if (!person.stranger && !person.partial && update == person.needsUpdate) return;
  Json changes{{"stranger", false}, {"partial", false}, {"needs_update", update}};
  _personSeen(_personWith(person, changes));
}

bool AppState::_knownNotStranger(int64_t chatId) const {
  const BotInfo* known = _chats.bots.find(chatId);
  if (!known || !known->isPerson) return false;
  const PersonInfo person = personOf(*known);
  return !person.partial && !person.stranger;
}

bool AppState::strangerOrUnknown(int64_t chatId) const {
  const BotInfo* known = _chats.bots.find(chatId);
  if (known) return known->isPerson && !_knownNotStranger(chatId);
  return _api->isPerson(chatId);
}

async::Task<void> AppState::_reloadPersonChat(int64_t chatId, std::string origin) {
  const uint64_t g = _session.generation;
  // The server rebuilt the chat: nothing stored or marked deleted for it here still holds.
  _recorder->tooLong(chatId, origin, false);
  _historyState->forgetDeleted(chatId);
  _summaryChanged(chatId);
  if (_historyState->wasOpened(chatId)) {
    try {
      co_await _historyState->openChat(chatId, true);
    } catch (const std::exception&) {
      // The window stays as it was; the chat screen offers its own retry.
    }
  } else {
    _historyState->forgetWindow(chatId);
  }
  if (!_current(g)) co_return;
  notifyListeners();
  co_await _refreshChatsQuietly(origin);
}

async::Task<void> AppState::openPersonLink(std::string username) {
  const uint64_t g = _session.generation;
  PersonInfo answer = co_await PeopleApi::person(*_api, std::move(username));
  if (!_current(g)) co_return;
  if (!isSaved(answer.id) && !_chats.bots.containsKey(answer.id)) bots().set(BotInfo::fromPerson(answer.toJson()));
  requestOpen(answer.id);
}

}  // namespace plimo
