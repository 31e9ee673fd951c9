// Chat profiles, blocks, contacts and people: the blocked list and what it takes out of the chat list
// and the group windows, reports, contacts, and how person profiles are refreshed and merged.

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/state/people/people_state.h"

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/people_api.h"
#include "app/kit/text.h"

namespace plimo {
namespace {

constexpr int64_t kPersonRefreshMs = 60000;

// The person behind a person profile (a placeholder made before its profile arrived included).
PersonInfo personOf(const BotInfo& profile) {
  return profile.person ? *profile.person : PersonInfo::fromJson(profile.toJson());
}

std::set<int64_t> idsOf(const std::vector<Member>& members) {
  std::set<int64_t> out;
  for (const Member& member : members) out.insert(member.id);
  return out;
}

}  // namespace

PeopleState::PeopleState(StateLife& life, Api& home, async::Clock& clock, LocalStore& keyValues, PeopleLinks& links)
    : _life(life), _home(home), _clock(clock), _keyValues(keyValues), _links(links) {}

BotInfo PeopleState::_personWith(const PersonInfo& person, const Json& changes) {
  Json value = person.toJson();
  for (const auto& [key, changed] : changes.items()) value[key] = changed;
  return BotInfo::fromPerson(value);
}

// ---- Blocks --------------------------------------------------------------------------------------------

bool PeopleState::isBlocked(int64_t accountId) const {
  return std::any_of(_blocked.begin(), _blocked.end(), [accountId](const Member& member) { return member.id == accountId; });
}

async::Task<void> PeopleState::loadBlocks() {
  const uint64_t g = _life.generation();
  try {
    std::vector<Member> list = co_await AccountApi::blocks(_home);
    if (!_life.current(g)) co_return;
    // The group call rooms are told here once they exist.
    _blocked = std::move(list);
    _life.changed(_changes);
  } catch (const std::exception&) {
    // The list stays as it was; the next entry into the account loads it again.
  }
}

async::Task<void> PeopleState::block(int64_t accountId) {
  const uint64_t g = _life.generation();
  const int64_t framesBefore = _blockFrames;
  std::vector<Member> list = co_await AccountApi::block(_home, accountId);
  if (_life.current(g)) tookBlocksAnswer(std::move(list), framesBefore);
}

async::Task<void> PeopleState::unblock(int64_t accountId) {
  const uint64_t g = _life.generation();
  const int64_t framesBefore = _blockFrames;
  std::vector<Member> list = co_await AccountApi::unblock(_home, accountId);
  if (!_life.current(g)) co_return;
  tookBlocksAnswer(std::move(list), framesBefore);
  // The unblocked bot's or person's chat comes back with the list.
  co_await _links.refreshChats();
}

void PeopleState::tookBlocksAnswer(std::vector<Member> list, int64_t framesBefore) {
  std::set<int64_t> ids = idsOf(list);
  // The echo may come before the answer: then there is nothing left to wait for, and nothing to take
  // when the echo already brought the list.
  const bool echoed = _blockFrames > framesBefore && _lastBlockFrame == ids;
  if (echoed && ids == idsOf(_blocked)) return;
  if (!echoed) _awaitedBlockEchoes.push_back(std::move(ids));
  sawBlocks(std::move(list));
}

void PeopleState::onBlocksFrame(const Json& frame) {
  std::vector<Member> list;
  if (const Json* blocks = kit::optArray(frame, "blocks")) {
    for (const Json& entry : *blocks) list.push_back(Member::fromJson(entry));
  }
  std::set<int64_t> framed = idsOf(list);
  ++_blockFrames;
  _lastBlockFrame = framed;
  // Frames keep the server's order: until the echo of the last answer taken comes, every frame is
  // older than that answer and would turn the list back. The echo itself brings nothing new.
  std::vector<std::set<int64_t>>& awaited = _awaitedBlockEchoes;
  if (auto echo = std::find(awaited.begin(), awaited.end(), framed); echo != awaited.end()) {
    awaited.erase(awaited.begin(), echo + 1);
    return;
  }
  if (!awaited.empty()) return;
  if (framed == idsOf(_blocked)) return;
  sawBlocks(std::move(list));
}

void PeopleState::sawBlocks(std::vector<Member> list) {
  const std::set<int64_t> before = idsOf(_blocked);
  _blocked = std::move(list);
  const std::set<int64_t> now = idsOf(_blocked);
  std::vector<int64_t> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  const bool anyRemoved = std::any_of(before.begin(), before.end(), [&](int64_t id) { return !now.contains(id); });
  _links.blocksChanged(added, anyRemoved, now);
  _life.changed(_changes);
}

async::Task<void> PeopleState::report(int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                                      std::string reason) {
  co_await AccountApi::report(_home, accountId, chatId, messageId, std::move(note), std::move(reason));
}

// ---- Contacts ------------------------------------------------------------------------------------------

async::Task<void> PeopleState::addContact(int64_t personId) {
  std::optional<std::string> noAlias;
  co_await _putContact(personId, std::move(noAlias));
}

async::Task<void> PeopleState::renameContact(int64_t personId, std::string alias) {
  std::optional<std::string> trimmed = std::string(kit::trim(alias));
  co_await _putContact(personId, std::move(trimmed));
}

async::Task<void> PeopleState::_putContact(int64_t personId, std::optional<std::string> alias) {
  const uint64_t g = _life.generation();
  PersonInfo answer = co_await PeopleApi::putContact(_home, personId, std::move(alias));
  if (!_life.current(g)) co_return;
  const BotInfo* known = _links.profileOf(personId);
  const PersonInfo person = known && known->isPerson ? personOf(*known) : answer;
  Json changes{{"contact", true}, {"stranger", false}, {"partial", false}, {"alias", answer.alias}};
  personSeen(_personWith(person, changes));
  contactsChanged();
}

async::Task<void> PeopleState::removeContact(int64_t personId) {
  const uint64_t g = _life.generation();
  co_await PeopleApi::deleteContact(_home, personId);
  if (!_life.current(g)) co_return;
  const BotInfo* known = _links.profileOf(personId);
  if (known && known->isPerson) {
    Json changes{{"contact", false}, {"alias", ""}};
    personSeen(_personWith(personOf(*known), changes));
  }
  contactsChanged();
}

void PeopleState::contactsChanged() {
  ++_contactsRevision;
  _life.changed(_changes);
}

// ---- Person profiles -----------------------------------------------------------------------------------

void PeopleState::personSeen(BotInfo profile, bool fresh) {
  if (fresh) _avatarBook.learn(profile.id, profile.avatar);
  _links.takePerson(std::move(profile));
  _life.changed(_changes);
}

void PeopleState::rememberPerson(const PersonInfo& person) {
  const BotInfo* known = _links.profileOf(person.id);
  if (known && known->isPerson) personSeen(BotInfo::fromPerson(person.toJson()), true);
}

void PeopleState::refreshPerson(int64_t personId) {
  const BotInfo* known = _links.profileOf(personId);
  if (!known || !known->isPerson) return;
  const PersonInfo person = personOf(*known);
  if (person.deleted || person.username.empty()) return;
  const int64_t now = _clock.monotonicMs();
  auto last = _personTries.find(personId);
  if (last != _personTries.end() && now - last->second < kPersonRefreshMs) return;
  _personTries[personId] = now;
  _life.tasks().add(_refreshPersonRun(personId, person.username));
}

void PeopleState::tookPageProfile(int64_t chat, const BotInfo& answered) {
  const BotInfo* held = _links.profileOf(chat);
  const bool partial = answered.isPerson && personOf(answered).partial;
  // A refresh that already answered must not lose to the thinner profile of the page.
  if (partial && held && held->isPerson && !personOf(*held).partial) return;
  _links.setProfile(answered);
  if (!partial) return;
  if (!personOf(answered).username.empty()) {
    refreshPerson(chat);
    return;
  }
  // The row keeps its profile until the list brings the person.
  _life.tasks().add(_links.refreshChatsQuietly());
}

async::Task<void> PeopleState::_refreshPersonRun(int64_t personId, std::string username) {
  const uint64_t g = _life.generation();
  try {
    PersonInfo answer = co_await PeopleApi::person(_home, std::move(username));
    // A renamed account may answer to the old name with another id: that is not this person.
    if (!_life.current(g) || answer.id != personId) co_return;
    personSeen(BotInfo::fromPerson(answer.toJson()), true);
  } catch (const std::exception&) {
    // The profile stays; the next opening after a minute tries again.
  }
}

void PeopleState::peerAnswered(int64_t chatId, std::optional<bool> needsUpdate) {
  const BotInfo* known = _links.profileOf(chatId);
  if (!known || !known->isPerson) return;
  const PersonInfo person = personOf(*known);
  if (person.deleted) return;
  const bool update = needsUpdate.value_or(person.needsUpdate);
  if (!person.stranger && !person.partial && update == person.needsUpdate) return;
  Json changes{{"stranger", false}, {"partial", false}, {"needs_update", update}};
  personSeen(_personWith(person, changes));
}

bool PeopleState::knownNotStranger(int64_t chatId) const {
  const BotInfo* known = _links.profileOf(chatId);
  if (!known || !known->isPerson) return false;
  const PersonInfo person = personOf(*known);
  return !person.partial && !person.stranger;
}

bool PeopleState::strangerOrUnknown(int64_t chatId) const {
  const BotInfo* known = _links.profileOf(chatId);
  if (known) return known->isPerson && !knownNotStranger(chatId);
  return _home.isPerson(chatId);
}

async::Task<void> PeopleState::openPersonLink(std::string username) {
  const uint64_t g = _life.generation();
  PersonInfo answer = co_await PeopleApi::person(_home, std::move(username));
  if (!_life.current(g)) co_return;
  if (!_links.isSaved(answer.id) && !_links.knowsProfile(answer.id)) _links.setProfile(BotInfo::fromPerson(answer.toJson()));
  _links.requestOpen(answer.id);
}

void PeopleState::forgetAll() {
  _blocked.clear();
  ++_savedAsks;
  ++_savedRevision;
  _savedNewestId = 0;
  _savedLoad.reset();
  _life.owe(_changes);
}

}  // namespace plimo
