// People, contacts, account and bot search, and the bots an account owns.
#include <glib.h>

#include <algorithm>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Makes text comparable without regard to case, in the Unicode way, which plain ASCII lowering
// would not do for Vietnamese names. GLib allocates the result, so it is copied into a std::string
// before it is freed.
std::string folded(const std::string& text) {
  gchar* lower = g_utf8_casefold(text.c_str(), -1);
  std::string out = lower != nullptr ? lower : "";
  g_free(lower);
  return out;
}

// Brings the search text into the form that user names are stored in: "  @lan " becomes "lan".
// Without a "q" the result is empty, and matches then finds nothing.
std::string queryText(const Request& request) {
  auto found = request.query.find("q");
  std::string q = found == request.query.end() ? "" : found->second;
  gchar* copy = g_strdup(q.c_str());
  // g_strstrip works in place and returns a pointer into the buffer it was given, hence the
  // private copy, and hence the free only after the std::string is built.
  std::string out = g_strstrip(copy);
  g_free(copy);
  if (!out.empty() && out.front() == '@') out.erase(0, 1);
  return out;
}

bool matches(const Account& account, const std::string& q) {
  // An empty needle is found in any string, so without this check an empty search would list
  // accounts at random up to the limit.
  if (q.empty()) return false;
  std::string needle = folded(q);
  return folded(account.username).find(needle) != std::string::npos || folded(account.name).find(needle) != std::string::npos;
}

// Deleted accounts stay in the model and are only marked in deletedAccounts, so lookups that
// should not show them have to ask here.
bool usable(Services& services, const Account& account) {
  return socialOf(services).deletedAccounts.count(account.id) == 0;
}

// Search finds an account by its user name only when its privacy allows it; an exact name still finds it.
bool findable(Services& services, const Account& account, const std::string& q) {
  auto& privacy = socialOf(services).privacy;
  // Looked up with find so that a search does not create privacy entries. An account with no entry
  // counts as findable by everyone.
  auto stored = privacy.find(account.id);
  bool hidden = stored != privacy.end() && stored->second.value("find", "everyone") == "nobody";
  // The exact comparison respects case, unlike matches: a hidden "lanh" is found by "lanh" but not
  // by "Lanh" or "lan".
  return !hidden || account.username == q;
}

const Account& personByName(Services& services, const std::string& name) {
  const Account* person = services.model.accountByUsername(name);
  // An unknown name, a bot and a deleted account all give the same 404. The find setting is not
  // consulted, as the full name was given.
  if (person == nullptr || person->bot || !usable(services, *person)) {
    throw HttpError(404, "Không tìm thấy người này.", "person_not_found");
  }
  return *person;
}

Json contactEntry(Services& services, int64_t viewer, const Account& person) {
  // Indexing would create a contact that is not there, so this may be called only for an existing
  // one. contacts takes its ids from the same map and putContact stores the entry first.
  const std::string& alias = socialOf(services).contacts[viewer][person.id];
  Json inside = personJson(services, viewer, person);
  // The alias travels beside the person, as the service sends it.
  inside["alias"] = "";
  return Json{{"person", inside}, {"alias", alias}};
}

Reply contacts(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Json list = Json::array();
  for (const auto& [id, alias] : socialOf(services).contacts[me.id]) {
    if (const Account* person = services.model.account(id)) list.push_back(contactEntry(services, me.id, *person));
  }
  return Reply::ok(Json{{"contacts", list}});
}

// Adds a contact or renames an existing one. A request without "alias" stores an empty one,
// replacing any alias set before. Bots and the caller's own id are refused.
Reply putContact(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  int64_t id = request.intParam("account");
  const Account* person = services.model.account(id);
  if (person == nullptr || person->bot || id == me.id) throw HttpError(404, "Không tìm thấy người này.", "person_not_found");
  std::string alias = optionalText(request.jsonObject(), "alias").value_or("");
  socialOf(services).contacts[me.id][id] = alias;
  return Reply::ok(Json{{"contact", contactEntry(services, me.id, *person)}});
}

Reply deleteContact(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  // Erasing a contact that is not there does nothing and still answers ok, so the request can be
  // repeated.
  socialOf(services).contacts[me.id].erase(request.intParam("account"));
  return Reply::ok(Json{{"ok", true}});
}

// The shared body of the three searches: "pick" chooses which accounts belong in the list, and
// "write" shapes an entry from the caller and the account found. The caller is left out of the
// results.
template <class Pick, class Write>
Json searchList(Services& services, const Request& request, Pick pick, Write write) {
  const Account& me = callerAccount(services, request);
  std::string q = queryText(request);
  Json list = Json::array();
  for (const Account* account : services.model.accounts()) {
    if (account->id == me.id || !usable(services, *account) || !pick(*account)) continue;
    if (!matches(*account, q) || !findable(services, *account, q)) continue;
    list.push_back(write(me, *account));
    // The limit counts accounts that passed the filters, not those examined, so the list holds at
    // most 30 matches, in the order the model gives.
    if (list.size() >= 30) break;
  }
  return list;
}

// Guards the routes that change a bot. A bot of another owner gives the same 404 as one that does
// not exist, and so does a deleted one, because deleteBot removes its owner entry.
const Account& ownBot(Services& services, int64_t owner, int64_t botId) {
  auto& owners = socialOf(services).botOwner;
  auto found = owners.find(botId);
  const Account* bot = services.model.account(botId);
  if (found == owners.end() || found->second != owner || bot == nullptr) {
    throw HttpError(404, "Không tìm thấy bot.", "bot_not_found");
  }
  return *bot;
}

// The bot's id comes before the colon, so bot 42 gets a token beginning "42:", followed by the
// random part.
std::string botToken(int64_t botId) { return std::to_string(botId) + ":" + randomHex(16); }

Reply createBot(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Json body = request.jsonObject();
  AccountSpec spec;
  spec.username = requireText(body, "username");
  spec.name = requireText(body, "name");
  spec.bot = true;
  spec.behaviour = "echo";
  std::string lower = folded(spec.username);
  // The ending is checked on the folded name, so "EchoBot" passes: it folds to "echobot", and the
  // three characters from position 4 are "bot". The lengths are in bytes. The lower.size() test
  // keeps the subtraction below from wrapping round on a short string.
  if (spec.username.size() < 5 || spec.username.size() > 32 || lower.size() < 3 ||
      lower.compare(lower.size() - 3, 3, "bot") != 0) {
    throw HttpError(400, "Tên bot phải kết thúc bằng \"bot\" và dài 5 đến 32 ký tự.", "bad_bot_username");
  }
  Account& bot = services.model.addAccount(spec);
  SocialState& social = socialOf(services);
  // Without this entry ownBot would not recognise the bot, and its owner could not rename it,
  // renew its token or delete it.
  social.botOwner[bot.id] = me.id;
  social.botTokens[bot.id] = botToken(bot.id);
  return Reply::ok(Json{{"bot", botJson(bot)}, {"token", social.botTokens[bot.id]}});
}

Reply renameBot(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  const Account& bot = ownBot(services, me.id, request.intParam("bot"));
  std::string name = requireText(request.jsonObject(), "name");
  if (name.empty()) throw HttpError(400, "Tên bot không được để trống.", "bad_name");
  // ownBot returns a const reference, so the account is fetched again to be changed. "bot" refers
  // to that same account, and the reply therefore shows the new name.
  services.model.account(bot.id)->name = name;
  return Reply::ok(Json{{"bot", botJson(bot)}});
}

Reply rotateToken(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  const Account& bot = ownBot(services, me.id, request.intParam("bot"));
  std::string token = botToken(bot.id);
  // One token is kept per bot, so the new one takes the place of the old.
  socialOf(services).botTokens[bot.id] = token;
  return Reply::ok(Json{{"token", token}});
}

Reply deleteBot(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  const Account& bot = ownBot(services, me.id, request.intParam("bot"));
  SocialState& social = socialOf(services);
  social.botOwner.erase(bot.id);
  social.botTokens.erase(bot.id);
  // The account itself stays in the model, so messages it sent can still look up their sender.
  // This mark is what takes it out of the searches and the lookups by name.
  social.deletedAccounts.insert(bot.id);
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

// The three search routes differ only in what they hand to searchList: people without bots,
// accounts of both kinds, and bots alone.
void addPeopleRoutes(Router& router, Services& services) {
  Services* s = &services;
  router.add("GET", "/api/v1/people/by-name/{name}", [s](Request& r) {
    const Account& me = callerAccount(*s, r);
    return Reply::ok(Json{{"person", personJson(*s, me.id, personByName(*s, r.params.at("name")))}});
  });
  router.add("GET", "/api/v1/people/search", [s](Request& r) {
    Json list = searchList(*s, r, [](const Account& a) { return !a.bot; },
                           [s](const Account& me, const Account& a) { return personJson(*s, me.id, a); });
    return Reply::ok(Json{{"people", list}});
  });
  router.add("GET", "/api/v1/contacts", [s](Request& r) { return contacts(*s, r); });
  router.add("PUT", "/api/v1/contacts/{account}", [s](Request& r) { return putContact(*s, r); });
  router.add("DELETE", "/api/v1/contacts/{account}", [s](Request& r) { return deleteContact(*s, r); });
  router.add("GET", "/api/v1/accounts", [s](Request& r) {
    Json list = searchList(*s, r, [](const Account&) { return true; },
                           [](const Account&, const Account& a) { return groupMemberJson(a); });
    return Reply::ok(Json{{"accounts", list}});
  });
  router.add("GET", "/api/v1/bots", [s](Request& r) {
    Json list = searchList(*s, r, [](const Account& a) { return a.bot; },
                           [](const Account&, const Account& a) { return botJson(a); });
    return Reply::ok(Json{{"bots", list}});
  });
  router.add("GET", "/api/v1/bots/{name}", [s](Request& r) {
    // The answer does not depend on the caller, so the result is dropped; the call keeps this
    // route going through the same caller lookup as the others.
    callerAccount(*s, r);
    const Account* bot = s->model.accountByUsername(r.params.at("name"));
    if (bot == nullptr || !bot->bot || !usable(*s, *bot)) throw HttpError(404, "Không tìm thấy bot.", "bot_not_found");
    return Reply::ok(Json{{"bot", botJson(*bot)}});
  });
  router.add("GET", "/api/v1/mybots", [s](Request& r) {
    const Account& me = callerAccount(*s, r);
    Json list = Json::array();
    // The map runs from bot to owner, so the caller's bots are found by going through all of it.
    // Deleted bots need no test here, since their entries are gone.
    for (const auto& [bot, owner] : socialOf(*s).botOwner) {
      const Account* account = s->model.account(bot);
      if (owner == me.id && account != nullptr) list.push_back(botJson(*account));
    }
    return Reply::ok(Json{{"bots", list}});
  });
  router.add("POST", "/api/v1/mybots", [s](Request& r) { return createBot(*s, r); });
  router.add("POST", "/api/v1/mybots/{bot}/name", [s](Request& r) { return renameBot(*s, r); });
  router.add("POST", "/api/v1/mybots/{bot}/token", [s](Request& r) { return rotateToken(*s, r); });
  router.add("DELETE", "/api/v1/mybots/{bot}", [s](Request& r) { return deleteBot(*s, r); });
}

}  // namespace plimo::dev
