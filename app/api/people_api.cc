// PeopleApi: people, contacts and the searches of accounts, bots and groups.

#include "app/api/people_api.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/api/endpoint_paths.h"
#include "app/kit/json_read.h"
#include "app/records/bot_info.h"
#include "app/records/group_preview.h"
#include "app/records/member.h"
#include "app/records/person_info.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {
namespace {

// A contact entry: its person, with the entry's alias put in when the person carries none.
PersonInfo contactOf(const Json& entry) {
  // A copy of its own, so that the alias can be written in without touching the caller's entry.
  Json person = kit::reqObject(entry, "person");
  std::optional<std::string> alias = kit::asString(kit::memberOrNull(entry, "alias"));
  std::optional<std::string> own = kit::asString(kit::memberOrNull(person, "alias"));
  // The person's own alias wins, and an empty one counts as missing. With "Lan" on the entry, a
  // person whose alias is "" becomes "Lan", while one whose alias is "Mai" keeps it.
  if (alias && (!own || own->empty())) person["alias"] = *alias;
  return PersonInfo::fromJson(person);
}

// Tolerant: a value that is not a list gives none; entries that are not objects are skipped.
std::vector<PersonInfo> peopleOf(const Json& answer, std::string_view key) {
  return kit::listOr<PersonInfo>(answer, key, [](const Json& entry) -> std::optional<PersonInfo> {
    if (!entry.is_object()) return std::nullopt;
    return PersonInfo::fromJson(entry);
  });
}

// Shared by the four searches, so that they all send the text under one key. It goes in as given:
// no search trims it or turns down an empty one.
Query searchQuery(std::string q) { return Query{{"q", std::move(q)}}; }

}  // namespace

async::Task<PersonInfo> PeopleApi::person(Api& api, std::string name) {
  std::string path = "/api/v1/people/by-name/" + userNameSegment(name);
  Json answer = co_await api._get(std::move(path));
  // This may refer into `answer`, which therefore has to stay a named local until the last use
  // below.
  const Json& value = kit::memberOrNull(answer, "person");
  PersonInfo found = PersonInfo::fromJson(value);
  // An answer that arrived but holds no usable person fails with the same exception type as a
  // server failure. An id of 0 or below counts as no person.
  if (!value.is_object() || found.id <= 0) throw ApiException(404, "Không tìm thấy người này.");
  co_return found;
}

async::Task<std::vector<PersonInfo>> PeopleApi::contacts(Api& api) {
  Api::GetOptions options;
  // The four searches set this same limit; the lookups of a single item, `person` and `findBot`,
  // keep the default one.
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get("/api/v1/contacts", std::move(options));
  co_return kit::listOr<PersonInfo>(answer, "contacts", [](const Json& entry) -> std::optional<PersonInfo> {
    // Tested before contactOf, which requires a "person" object, so that one odd entry is dropped
    // instead of failing the whole list.
    if (!entry.is_object() || !kit::memberOrNull(entry, "person").is_object()) return std::nullopt;
    return contactOf(entry);
  });
}

// Without an alias the body is still sent, as `{}`; an empty alias is sent as an empty string, so
// the two requests differ. The saved contact is read back through contactOf, so its alias is
// merged just as in `contacts`.
async::Task<PersonInfo> PeopleApi::putContact(Api& api, int64_t accountId, std::optional<std::string> alias) {
  std::string path = "/api/v1/contacts/" + std::to_string(accountId);
  Json body = Json::object();
  if (alias) body["alias"] = std::move(*alias);
  Json answer = co_await api._sendJson("PUT", std::move(path), std::move(body));
  co_return contactOf(kit::reqObject(answer, "contact"));
}

async::Task<void> PeopleApi::deleteContact(Api& api, int64_t accountId) {
  std::string path = "/api/v1/contacts/" + std::to_string(accountId);
  Api::SendOptions none;
  // The answer is awaited but dropped: a failure reaches the caller only as an exception.
  co_await api._send("DELETE", std::move(path), std::move(none));
}

async::Task<std::vector<PersonInfo>> PeopleApi::searchPeople(Api& api, std::string q) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = searchQuery(std::move(q));
  Json answer = co_await api._get("/api/v1/people/search", std::move(options));
  co_return peopleOf(answer, "people");
}

async::Task<std::vector<Member>> PeopleApi::searchAccounts(Api& api, std::string q) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = searchQuery(std::move(q));
  Json answer = co_await api._get("/api/v1/accounts", std::move(options));
  // The lambda gives a Member and not an optional, so unlike in searchPeople it has no way to skip
  // an entry: each one it gets goes through fromJson.
  co_return kit::reqList<Member>(answer, "accounts", [](const Json& entry) { return Member::fromJson(entry); });
}

async::Task<std::vector<BotInfo>> PeopleApi::searchBots(Api& api, std::string q) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = searchQuery(std::move(q));
  Json answer = co_await api._get("/api/v1/bots", std::move(options));
  co_return kit::reqList<BotInfo>(answer, "bots", [](const Json& entry) { return BotInfo::fromJson(entry); });
}

async::Task<std::vector<GroupPreview>> PeopleApi::searchGroups(Api& api, std::string q) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = searchQuery(std::move(q));
  Json answer = co_await api._get("/api/v1/groups/search", std::move(options));
  co_return kit::reqList<GroupPreview>(answer, "groups",
                                       [](const Json& entry) { return GroupPreview::fromJson(entry); });
}

async::Task<BotInfo> PeopleApi::findBot(Api& api, std::string name) {
  std::string path = "/api/v1/bots/" + userNameSegment(name);
  Json answer = co_await api._get(std::move(path));
  // "bot" has to be an object; there is no 404 made here as in `person`.
  co_return BotInfo::fromJson(kit::reqObject(answer, "bot"));
}

}  // namespace plimo
