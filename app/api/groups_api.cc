// GroupsApi: groups (finding, joining, creating, settings, members and roles) and the user's own bots.

#include "app/api/groups_api.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/api/endpoint_paths.h"
#include "app/records/bot_info.h"
#include "app/records/created_bot.h"
#include "app/records/group_preview.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {
namespace {

// The tail is appended as it stands, so it must bring its own leading slash; without one the path
// addresses the group itself. Callers build the path before they send, so an id that groupSegment
// refuses ends the call with no request made. The tail is copied into the result, which lets
// setRole and removeMember pass a temporary string.
std::string groupPath(int64_t chatId, std::string_view tail = {}) {
  return "/api/v1/groups/" + groupSegment(chatId) + std::string(tail);
}

// The id goes in as plain decimal with no range check here: id 42 with "/name" gives
// "/api/v1/mybots/42/name".
std::string botPath(int64_t botId, std::string_view tail = {}) {
  return "/api/v1/mybots/" + std::to_string(botId) + std::string(tail);
}

// Unwraps the "group" object that the joining, creating, reading and settings calls all get back,
// so each returns the group as the server holds it after the change.
BotInfo groupOf(const Json& answer) { return BotInfo::fromGroup(kit::reqObject(answer, "group")); }

}  // namespace

async::Task<GroupPreview> GroupsApi::findGroup(Api& api, std::string invite, std::string username) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  // Both keys are put into the query whatever they hold; nothing here checks that exactly one of
  // them is filled.
  options.query = Query{{"username", std::move(username)}, {"invite", std::move(invite)}};
  Json answer = co_await api._get("/api/v1/groups/find", std::move(options));
  co_return GroupPreview::fromJson(kit::reqObject(answer, "group"));
}

async::Task<BotInfo> GroupsApi::joinGroup(Api& api, std::string invite, std::string username) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["invite"] = std::move(invite);
  Json answer = co_await api._sendJson("POST", "/api/v1/groups/join", std::move(body), Api::kListAnswer);
  co_return groupOf(answer);
}

async::Task<BotInfo> GroupsApi::createGroup(Api& api, std::string title, std::optional<int64_t> leaderId,
                                            std::vector<int64_t> members) {
  Json body = Json::object();
  body["title"] = std::move(title);
  body["members"] = std::move(members);
  // Without a leader the key is left out rather than sent as null. The test is for presence, not
  // value, so a leader id of 0 would still be sent.
  if (leaderId) body["leader_id"] = *leaderId;
  Json answer = co_await api._sendJson("POST", "/api/v1/groups", std::move(body), Api::kListAnswer);
  co_return groupOf(answer);
}

async::Task<BotInfo> GroupsApi::groupInfo(Api& api, int64_t chatId) {
  std::string path = groupPath(chatId);
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get(std::move(path), std::move(options));
  co_return groupOf(answer);
}

// Changes only the settings that are given. With isPublic false and no username the body is
// {"is_public":false}, so the username is not mentioned at all; an empty username that is present
// is sent as "".
async::Task<BotInfo> GroupsApi::updateGroup(Api& api, int64_t chatId, std::optional<bool> isPublic,
                                            std::optional<std::string> username) {
  std::string path = groupPath(chatId, "/settings");
  Json body = Json::object();
  if (isPublic) body["is_public"] = *isPublic;
  if (username) body["username"] = std::move(*username);
  Json answer = co_await api._sendJson("PUT", std::move(path), std::move(body), Api::kListAnswer);
  co_return groupOf(answer);
}

async::Task<BotInfo> GroupsApi::rotateInvite(Api& api, int64_t chatId) {
  std::string path = groupPath(chatId, "/invite/rotate");
  Json answer = co_await api._sendJson("POST", std::move(path), Json::object(), Api::kListAnswer);
  co_return groupOf(answer);
}

// The role is fixed to "member"; another role takes a setRole call afterwards. The answer is
// dropped, so a caller that needs the new state must read the group again.
async::Task<void> GroupsApi::addMember(Api& api, int64_t chatId, int64_t accountId) {
  std::string path = groupPath(chatId, "/members");
  Json body = Json::object();
  body["account_id"] = accountId;
  body["role"] = "member";
  co_await api._sendJson("POST", std::move(path), std::move(body));
}

async::Task<void> GroupsApi::setRole(Api& api, int64_t chatId, int64_t accountId, std::string role) {
  // Account 7 gives the tail "/members/7/role". The role text itself goes out unchecked in the
  // body.
  std::string path = groupPath(chatId, "/members/" + std::to_string(accountId) + "/role");
  Json body = Json::object();
  body["role"] = std::move(role);
  co_await api._sendJson("POST", std::move(path), std::move(body));
}

async::Task<void> GroupsApi::removeMember(Api& api, int64_t chatId, int64_t accountId) {
  std::string path = groupPath(chatId, "/members/" + std::to_string(accountId));
  // Default options: the DELETE is given no JSON body, unlike the POST calls here, which pass at
  // least an empty object.
  Api::SendOptions none;
  co_await api._send("DELETE", std::move(path), std::move(none));
}

async::Task<void> GroupsApi::leaveGroup(Api& api, int64_t chatId) {
  std::string path = groupPath(chatId, "/leave");
  co_await api._sendJson("POST", std::move(path), Json::object());
}

async::Task<void> GroupsApi::deleteGroup(Api& api, int64_t chatId) {
  // The same path as groupInfo; only the verb makes this a deletion.
  std::string path = groupPath(chatId);
  Api::SendOptions none;
  co_await api._send("DELETE", std::move(path), std::move(none));
}

async::Task<std::vector<BotInfo>> GroupsApi::myBots(Api& api) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get("/api/v1/mybots", std::move(options));
  // Each entry under "bots" is read by BotInfo::fromJson, without the "group" wrapper and
  // fromGroup reading that groups go through.
  co_return kit::reqList<BotInfo>(answer, "bots", [](const Json& entry) { return BotInfo::fromJson(entry); });
}

async::Task<CreatedBot> GroupsApi::createBot(Api& api, std::string username, std::string name) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["name"] = std::move(name);
  Json answer = co_await api._sendJson("POST", "/api/v1/mybots", std::move(body));
  CreatedBot created;
  // The bot and its token stand side by side in the answer and both are required, so the caller
  // gets either the complete pair or an exception, never a bot with an empty token.
  created.bot = BotInfo::fromJson(kit::reqObject(answer, "bot"));
  created.token = kit::reqString(answer, "token");
  co_return created;
}

async::Task<BotInfo> GroupsApi::renameBot(Api& api, int64_t botId, std::string name) {
  std::string path = botPath(botId, "/name");
  Json body = Json::object();
  body["name"] = std::move(name);
  Json answer = co_await api._sendJson("POST", std::move(path), std::move(body));
  co_return BotInfo::fromJson(kit::reqObject(answer, "bot"));
}

// Posts without a body and returns the token alone. The bot's other data is not read, so a BotInfo
// the caller already holds stays as it was.
async::Task<std::string> GroupsApi::rotateToken(Api& api, int64_t botId) {
  std::string path = botPath(botId, "/token");
  Api::SendOptions none;
  Json answer = co_await api._send("POST", std::move(path), std::move(none));
  co_return kit::reqString(answer, "token");
}

async::Task<void> GroupsApi::deleteBot(Api& api, int64_t botId) {
  std::string path = botPath(botId);
  Api::SendOptions none;
  co_await api._send("DELETE", std::move(path), std::move(none));
}

}  // namespace plimo
