// AccountApi: the account itself: sign-in and sign-up, the own account, sign-out and deletion, password and
// about text, synced preferences, privacy, push devices, servers, the update manifest, blocked
// accounts and reports.

#include "app/api/account_api.h"

#include <exception>
#include <string>
#include <utility>

#include "app/api/api.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/records/account.h"
#include "app/records/member.h"
#include "app/records/prefs.h"
#include "app/records/privacy.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {

// Carries out the account operations against whichever Api is passed in: a call packs its
// arguments into a JSON body or a query, awaits the Api's request pipeline and turns the answer
// into a record. The state they share is the ApiSession behind the Api: its token, its
// onTokenTaken hook and its groupFiles flag. Sign-in and sign-up feed their answer to tookSession,
// while sign-out and deletion end in dropSession. Both helpers, and the groupFiles updates, do
// nothing on a client that has tickets, since that client uses the home client's session. A failed
// request leaves as an exception, so the steps after an await run only on success unless the call
// catches it.
void AccountApi::tookSession(Api& api, const Json& answer) {
  // The session is the home client's: a client of another origin shares it but never replaces it.
  if (api.tickets) return;
  std::optional<std::string> fresh = kit::asString(kit::memberOrNull(answer, "token"));
  // An answer without a text "token" leaves the current token in place and the hook uncalled.
  if (!fresh) return;
  api.session().token = *fresh;
  // The new token is stored before the hook runs, so a hook that looks at the session or starts a
  // request already finds it there. The hook may be unset.
  if (api.session().onTokenTaken) api.session().onTokenTaken(api.session().token);
}

// Drops the session token, telling the owner, when the home client holds one.
static void dropSession(Api& api) {
  // With the token already empty this returns early, so a second logout does not call the hook
  // again. Otherwise the token is cleared first and the hook gets "", the sign that there is no
  // token any more.
  ApiSession& session = api.session();
  if (api.tickets || session.token.empty()) return;
  session.token.clear();
  if (session.onTokenTaken) session.onTokenTaken("");
}

// Shared by me and the preference calls, which all tell the server this client's capabilities as
// the "caps" query parameter.
static Query capsQuery() { return Query{{"caps", Api::caps()}}; }

async::Task<Account> AccountApi::login(Api& api, std::string username, std::string password) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  Json answer = co_await api._sendJson("POST", "/api/v1/login", std::move(body));
  // The token is taken before the account record is read. If reading "user" throws, the caller
  // sees a failure although the session already holds the new token. A refused login throws one
  // line earlier and leaves the old token untouched.
  tookSession(api, answer);
  co_return Account::fromJson(kit::memberOrNull(answer, "user"));
}

async::Task<Account> AccountApi::registerAccount(Api& api, std::string username, std::string password, std::string name,
                                                 bool acceptTerms) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  body["name"] = std::move(name);
  body["accept_terms"] = acceptTerms;
  Json answer = co_await api._sendJson("POST", "/api/v1/register", std::move(body));
  // Same order as in login: a successful sign-up signs the session in at once, with no separate
  // login call.
  tookSession(api, answer);
  co_return Account::fromJson(kit::memberOrNull(answer, "user"));
}

async::Task<std::optional<Account>> AccountApi::me(Api& api) {
  Api::GetOptions options;
  options.query = capsQuery();
  Json answer;
  try {
    answer = co_await api._get("/api/v1/me", std::move(options));
  } catch (const ApiException& e) {
    // Only a 401 becomes "no account". Other failures, such as a 500, go on to the caller and
    // leave groupFiles as it was, so a passing server error does not switch group files off.
    if (e.status != 401) throw;
    if (!api.tickets) api.session().groupFiles = false;
    co_return std::nullopt;
  }
  Account account = Account::fromJson(kit::memberOrNull(answer, "user"));
  // groupFiles is the flag that decides whether files may be sent into group chats. It follows the
  // home server's account only; the features of an account on another origin must not overwrite
  // it.
  if (!api.tickets) api.session().groupFiles = account.features.groupFiles;
  co_return account;
}

async::Task<void> AccountApi::logout(Api& api) {
  // The failure is kept and thrown again at the end, so that dropSession runs in between. The drop
  // has to come after the request, which still needs the token to tell the server which session
  // ends.
  std::exception_ptr failure;
  try {
    Api::SendOptions none;
    co_await api._send("POST", "/api/v1/logout", std::move(none));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The token goes whether or not the server heard it: the user asked to leave.
  dropSession(api);
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> AccountApi::deleteAccount(Api& api, std::string password) {
  Api::SendOptions options;
  Json body = Json::object();
  body["password"] = std::move(password);
  options.body = std::move(body);
  // The password is checked here: a 401 refuses the password, the session goes on.
  options.notifyUnauthorized = false;
  // A refusal or a lost connection throws here and skips dropSession, so the user stays signed in
  // unless the server confirmed the deletion.
  co_await api._send("DELETE", "/api/v1/account", std::move(options));
  dropSession(api);
}

async::Task<void> AccountApi::changePassword(Api& api, std::string current, std::string fresh) {
  Api::SendOptions options;
  Json body = Json::object();
  body["current"] = std::move(current);
  body["new"] = std::move(fresh);
  options.body = std::move(body);
  // A 401 here is a wrong current password, not an ended session.
  options.notifyUnauthorized = false;
  co_await api._send("POST", "/api/v1/password", std::move(options));
}

async::Task<std::string> AccountApi::putAbout(Api& api, std::string about) {
  // The trimmed copy must be made before `about` is moved into the body. The server gets the text
  // untrimmed; the copy is only the result when the answer has no text "about". For " hi " the
  // body carries " hi " and the fallback result is "hi".
  std::string sent(kit::trim(about));
  Api::SendOptions options;
  Json body = Json::object();
  body["about"] = std::move(about);
  options.body = std::move(body);
  Json answer = co_await api._send("PUT", "/api/v1/me/about", std::move(options));
  std::optional<std::string> kept = kit::asString(kit::memberOrNull(answer, "about"));
  co_return kept ? *kept : sent;
}

// The preferences are the answer object itself, in the two save calls as well, whereas privacy is
// read from a "privacy" member.
async::Task<Prefs> AccountApi::prefs(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.maxAnswer = Api::kListAnswer;
  options.query = capsQuery();
  Json answer = co_await api._get("/api/v1/prefs", std::move(options));
  co_return Prefs::fromJson(answer);
}

async::Task<Prefs> AccountApi::saveSettings(Api& api, Json changes) {
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.maxAnswer = Api::kListAnswer;
  options.body = std::move(changes);
  options.query = capsQuery();
  Json answer = co_await api._send("PUT", "/api/v1/prefs/settings", std::move(options));
  co_return Prefs::fromJson(answer);
}

async::Task<Prefs> AccountApi::saveChatPref(Api& api, int64_t chatId, Json changes) {
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.maxAnswer = Api::kListAnswer;
  options.body = std::move(changes);
  options.query = capsQuery();
  // The id is a plain decimal number and needs no path encoding. A group's id keeps its minus
  // sign, as in "/api/v1/prefs/chats/-1000000000001".
  std::string path = "/api/v1/prefs/chats/" + std::to_string(chatId);
  Json answer = co_await api._send("PUT", std::move(path), std::move(options));
  co_return Prefs::fromJson(answer);
}

async::Task<Privacy> AccountApi::privacy(Api& api) {
  Json answer = co_await api._get("/api/v1/privacy");
  co_return Privacy::fromJson(kit::memberOrNull(answer, "privacy"));
}

async::Task<Privacy> AccountApi::putPrivacy(Api& api, Json changes) {
  Json answer = co_await api._sendJson("PUT", "/api/v1/privacy", std::move(changes));
  // The result is read from the server's answer, not from the changes that were sent.
  co_return Privacy::fromJson(kit::memberOrNull(answer, "privacy"));
}

static Json capsList(std::string_view platform) {
  Json list = Json::array();
  // The vector returned by pushCapsFor lives until the loop ends, so its words can be moved out
  // instead of copied.
  for (std::string& word : Api::pushCapsFor(Api::caps(), platform)) list.push_back(std::move(word));
  return list;
}

async::Task<void> AccountApi::registerDevice(Api& api, std::string token, std::string env, bool previews,
                                             int64_t tzOffset, std::string alerts, std::string kind) {
  Json body = Json::object();
  body["platform"] = "ios";
  body["token"] = std::move(token);
  body["env"] = std::move(env);
  body["previews"] = previews;
  body["tz_offset"] = tzOffset;
  // Empty `alerts` or `kind` leaves the key out altogether instead of sending an empty text.
  if (!alerts.empty()) body["alerts"] = std::move(alerts);
  if (!kind.empty()) body["kind"] = std::move(kind);
  body["caps"] = capsList("linux");
  co_await api._sendJson("POST", "/api/v1/devices", std::move(body));
}

async::Task<void> AccountApi::registerFcmDevice(Api& api, std::string token, std::string alerts, int64_t decryptFail,
                                                std::string key, bool previews, int64_t tzOffset) {
  Json body = Json::object();
  body["platform"] = "android";
  body["token"] = std::move(token);
  body["env"] = "production";
  body["kind"] = "fcm";
  body["key"] = std::move(key);
  body["previews"] = previews;
  body["tz_offset"] = tzOffset;
  if (!alerts.empty()) body["alerts"] = std::move(alerts);
  body["caps"] = capsList("android");
  // Only a positive count is reported: 3 sends "decrypt_fail": 3, while 0 or a negative value
  // sends no key.
  if (decryptFail > 0) body["decrypt_fail"] = decryptFail;
  co_await api._sendJson("POST", "/api/v1/devices", std::move(body));
}

async::Task<void> AccountApi::removeDevice(Api& api, std::string token) {
  // The token is arbitrary text, and a slash in it would otherwise split the path into further
  // segments.
  std::string path = "/api/v1/devices/" + kit::encodePathSegment(token);
  Api::SendOptions none;
  co_await api._send("DELETE", std::move(path), std::move(none));
}

async::Task<std::vector<std::string>> AccountApi::servers(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get("/api/v1/servers", std::move(options));
  // Each entry must be an object with a text "url"; only these URLs are kept, in a plain list.
  co_return kit::reqList<std::string>(answer, "servers", [](const Json& entry) {
    kit::expectObject(entry, "server");
    return kit::reqString(entry, "url");
  });
}

async::Task<Json> AccountApi::desktopBuild(Api& api) {
  // The manifest is handed on without looking at its members, so checking them is up to the
  // caller.
  co_return co_await api._get("/api/v1/desktop/linux");
}

// Used by blocks, block and unblock alike: the answer to a change is read as a block list too,
// which saves the caller a second request.
static std::vector<Member> blockList(const Json& answer) {
  return kit::optList<Member>(answer, "blocks", [](const Json& entry) { return Member::fromJson(entry); });
}

async::Task<std::vector<Member>> AccountApi::blocks(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get("/api/v1/blocks", std::move(options));
  co_return blockList(answer);
}

async::Task<std::vector<Member>> AccountApi::block(Api& api, int64_t accountId) {
  std::string path = "/api/v1/blocks/" + std::to_string(accountId);
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._send("PUT", std::move(path), std::move(options));
  co_return blockList(answer);
}

async::Task<std::vector<Member>> AccountApi::unblock(Api& api, int64_t accountId) {
  std::string path = "/api/v1/blocks/" + std::to_string(accountId);
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._send("DELETE", std::move(path), std::move(options));
  co_return blockList(answer);
}

async::Task<void> AccountApi::report(Api& api, int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                                     std::string reason) {
  // Nothing is checked here: ids of 0 and an empty note are sent as they are.
  Json body = Json::object();
  body["reason"] = std::move(reason);
  body["chat_id"] = chatId;
  body["message_id"] = messageId;
  body["account_id"] = accountId;
  body["note"] = std::move(note);
  co_await api._sendJson("POST", "/api/v1/reports", std::move(body));
}

}  // namespace plimo
