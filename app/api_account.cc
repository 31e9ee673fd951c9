// Api: the account itself: sign-in and sign-up, the own account, sign-out and deletion, password and
// about text, synced preferences, privacy, push devices, servers, the update manifest, blocked
// accounts and reports.

#include <exception>
#include <string>
#include <utility>

#include "app/account.h"
#include "app/api.h"
#include "app/json_values.h"
#include "app/kit/text.h"
#include "app/member.h"
#include "app/prefs.h"
#include "app/privacy.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {

// Shared by sign-in and sign-up. An answer without a string "token" leaves the held session as it
// was and notifies nobody.
void Api::_tookSession(const Json& answer) {
  // The session is the home client's: a client of another origin shares it but never replaces it.
  if (tickets) return;
  std::optional<std::string> fresh = kit::asString(memberOrNull(answer, "token"));
  if (!fresh) return;
  _session->token = *fresh;
  // The callback comes after the store, so an owner that looks at the session from inside it
  // already sees the new token.
  if (_session->onTokenTaken) _session->onTokenTaken(_session->token);
}

// Drops the session token, telling the owner, when the home client holds one.
static void dropSession(Api& api) {
  // An already empty token returns early, so the owner hears of a sign-out once, as a call with an
  // empty string, even if this runs again.
  ApiSession& session = api.session();
  if (api.tickets || session.token.empty()) return;
  session.token.clear();
  if (session.onTokenTaken) session.onTokenTaken("");
}

static Query capsQuery() { return Query{{"caps", Api::caps()}}; }

// The token is taken before the account is read from the same answer, so onTokenTaken has already
// run when the caller receives the Account. A failed request throws at the co_await and leaves the
// session untouched.
async::Task<Account> Api::login(std::string username, std::string password) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/login", std::move(options));
  _tookSession(answer);
  co_return Account::fromJson(memberOrNull(answer, "user"));
}

// Signs the new account in as well: the answer is handled as in login(), with "token" going to the
// session and "user" to the caller.
async::Task<Account> Api::registerAccount(std::string username, std::string password, std::string name,
                                          bool acceptTerms) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  body["name"] = std::move(name);
  body["accept_terms"] = acceptTerms;
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/register", std::move(options));
  _tookSession(answer);
  co_return Account::fromJson(memberOrNull(answer, "user"));
}

// Doubles as the check whether the session is still good: a 401 becomes an empty optional, while
// other failures reach the caller as exceptions. A caller must therefore not read an exception as
// "signed out".
async::Task<std::optional<Account>> Api::me() {
  GetOptions options;
  options.query = capsQuery();
  Json answer;
  try {
    answer = co_await _get("/api/v1/me", std::move(options));
  } catch (const ApiException& e) {
    if (e.status != 401) throw;
    // The flag lives in the session shared with clients of other origins, so only the home client
    // may write it. It is cleared here so that a refused session does not keep the permission of
    // the account before it.
    if (!tickets) _session->groupFiles = false;
    co_return std::nullopt;
  }
  Account account = Account::fromJson(memberOrNull(answer, "user"));
  // Refreshed on each successful call, so a change of the account's features on the server takes
  // effect with the next me().
  if (!tickets) _session->groupFiles = account.features.groupFiles;
  co_return account;
}

async::Task<void> Api::logout() {
  // The failure is parked here so that the token can be dropped first; the caller still learns of
  // it through the rethrow at the end.
  std::exception_ptr failure;
  try {
    SendOptions none;
    co_await _send("POST", "/api/v1/logout", std::move(none));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The token goes whether or not the server heard it: the user asked to leave.
  dropSession(*this);
  if (failure) std::rethrow_exception(failure);
}

// Unlike logout(), a failed request throws past dropSession(), so a refused deletion leaves the
// user signed in.
async::Task<void> Api::deleteAccount(std::string password) {
  SendOptions options;
  Json body = Json::object();
  body["password"] = std::move(password);
  options.body = std::move(body);
  co_await _send("DELETE", "/api/v1/account", std::move(options));
  dropSession(*this);
}

// The answer is not looked at: this method takes no new token from it, unlike login() and
// registerAccount().
async::Task<void> Api::changePassword(std::string current, std::string fresh) {
  Json body = Json::object();
  body["current"] = std::move(current);
  body["new"] = std::move(fresh);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", "/api/v1/password", std::move(options));
}

async::Task<std::string> Api::putAbout(std::string about) {
  // Must be copied before `about` is moved into the body. The request carries the text as typed;
  // the trimmed copy is only the fallback result. For " hi " and an answer without a string
  // "about", the caller gets "hi".
  std::string sent(kit::trim(about));
  SendOptions options;
  Json body = Json::object();
  body["about"] = std::move(about);
  options.body = std::move(body);
  Json answer = co_await _send("PUT", "/api/v1/me/about", std::move(options));
  std::optional<std::string> kept = kit::asString(memberOrNull(answer, "about"));
  co_return kept ? *kept : sent;
}

// The whole answer is the preferences object, not a member of it as with privacy(). The two save
// calls below read their answers the same way, so a caller can replace its copy with the result.
async::Task<Prefs> Api::prefs() {
  GetOptions options;
  options.query = capsQuery();
  Json answer = co_await _get("/api/v1/prefs", std::move(options));
  co_return Prefs::fromJson(answer);
}

// `changes` becomes the request body unaltered; nothing is merged or checked here.
async::Task<Prefs> Api::saveSettings(Json changes) {
  SendOptions options;
  options.body = std::move(changes);
  options.query = capsQuery();
  Json answer = co_await _send("PUT", "/api/v1/prefs/settings", std::move(options));
  co_return Prefs::fromJson(answer);
}

// Sends only the changes for one chat but returns a full Prefs read from the answer, not just that
// chat's entry.
async::Task<Prefs> Api::saveChatPref(int64_t chatId, Json changes) {
  SendOptions options;
  options.body = std::move(changes);
  options.query = capsQuery();
  std::string path = "/api/v1/prefs/chats/" + std::to_string(chatId);
  Json answer = co_await _send("PUT", std::move(path), std::move(options));
  co_return Prefs::fromJson(answer);
}

async::Task<Privacy> Api::privacy() {
  GetOptions none;
  Json answer = co_await _get("/api/v1/privacy", std::move(none));
  co_return Privacy::fromJson(memberOrNull(answer, "privacy"));
}

// Returns the settings as the server answered them, which a caller should prefer over its own
// `changes`.
async::Task<Privacy> Api::putPrivacy(Json changes) {
  SendOptions options;
  options.body = std::move(changes);
  Json answer = co_await _send("PUT", "/api/v1/privacy", std::move(options));
  co_return Privacy::fromJson(memberOrNull(answer, "privacy"));
}

static Json capsList(std::string_view platform) {
  Json list = Json::array();
  for (std::string& word : Api::pushCapsFor(Api::caps(), platform)) list.push_back(std::move(word));
  return list;
}

async::Task<void> Api::registerDevice(std::string token, std::string env, bool previews, int64_t tzOffset,
                                      std::string alerts, std::string kind) {
  Json body = Json::object();
  body["platform"] = "ios";
  body["token"] = std::move(token);
  body["env"] = std::move(env);
  body["previews"] = previews;
  body["tz_offset"] = tzOffset;
  // An empty string means "not given": the key is left out instead of being sent empty. The same
  // goes for `kind` below.
  if (!alerts.empty()) body["alerts"] = std::move(alerts);
  if (!kind.empty()) body["kind"] = std::move(kind);
  body["caps"] = capsList("linux");
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", "/api/v1/devices", std::move(options));
}

// Posts to the same path as registerDevice(), with "platform", "env" and "kind" fixed and a "key"
// added.
async::Task<void> Api::registerFcmDevice(std::string token, std::string alerts, int64_t decryptFail,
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
  // A count of 0 or less is left out, so the key appears only when there is a failure to tell of:
  // 3 is sent, 0 is not.
  if (decryptFail > 0) body["decrypt_fail"] = decryptFail;
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", "/api/v1/devices", std::move(options));
}

async::Task<void> Api::removeDevice(std::string token) {
  // The token is encoded because it stands in the path; a slash inside it would otherwise split it
  // into two segments.
  std::string path = "/api/v1/devices/" + kit::encodePathSegment(token);
  SendOptions none;
  co_await _send("DELETE", std::move(path), std::move(none));
}

// Reduces the entries of "servers" to their "url" strings. An entry is checked to be an object
// before its field is read.
async::Task<std::vector<std::string>> Api::servers() {
  GetOptions none;
  Json answer = co_await _get("/api/v1/servers", std::move(none));
  co_return kit::reqList<std::string>(answer, "servers", [](const Json& entry) {
    kit::expectObject(entry, "server");
    return kit::reqString(entry, "url");
  });
}

// Returns the manifest as raw JSON; reading and checking its fields is left to the caller.
async::Task<Json> Api::desktopBuild() {
  GetOptions none;
  co_return co_await _get("/api/v1/desktop/linux", std::move(none));
}

// Shared by blocks(), block() and unblock(), whose answers are read alike.
static std::vector<Member> blockList(const Json& answer) {
  return kit::optList<Member>(answer, "blocks", [](const Json& entry) { return Member::fromJson(entry); });
}

async::Task<std::vector<Member>> Api::blocks() {
  GetOptions none;
  Json answer = co_await _get("/api/v1/blocks", std::move(none));
  co_return blockList(answer);
}

// The result is the list from the write's own answer, so no blocks() call is needed afterwards.
// unblock() uses the same path with DELETE.
async::Task<std::vector<Member>> Api::block(int64_t accountId) {
  std::string path = "/api/v1/blocks/" + std::to_string(accountId);
  SendOptions none;
  Json answer = co_await _send("PUT", std::move(path), std::move(none));
  co_return blockList(answer);
}

async::Task<std::vector<Member>> Api::unblock(int64_t accountId) {
  std::string path = "/api/v1/blocks/" + std::to_string(accountId);
  SendOptions none;
  Json answer = co_await _send("DELETE", std::move(path), std::move(none));
  co_return blockList(answer);
}

// The three ids are sent as given, zeros included; no value stands for "absent". `note` and
// `reason` are neighbouring strings, so swapping them at a call compiles without complaint.
async::Task<void> Api::report(int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                              std::string reason) {
  Json body = Json::object();
  body["reason"] = std::move(reason);
  body["chat_id"] = chatId;
  body["message_id"] = messageId;
  body["account_id"] = accountId;
  body["note"] = std::move(note);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", "/api/v1/reports", std::move(options));
}

}  // namespace plimo
