// Api: groups (finding, joining, creating, settings, members and roles) and the user's own bots.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api.h"
#include "app/bot_info.h"
#include "app/created_bot.h"
#include "app/endpoint_paths.h"
#include "app/group_preview.h"

// Requests build their paths and options into named locals first: temporaries inside a co_await
// expression may be destroyed twice by g++ 12.

namespace plimo {
namespace {

// The tail is appended as it stands, so it has to bring its own leading slash: "/leave" gives the
// group's path followed by "/leave", and an empty tail addresses the group itself, as groupInfo()
// and deleteGroup() do.
std::string groupPath(int64_t chatId, std::string_view tail = {}) {
  return "/api/v1/groups/" + groupSegment(chatId) + std::string(tail);
}

// Unlike a group's chat id, the bot id goes into the path as plain digits: id 42 with the tail
// "/name" gives "/api/v1/mybots/42/name".
std::string botPath(int64_t botId, std::string_view tail = {}) {
  return "/api/v1/mybots/" + std::to_string(botId) + std::string(tail);
}

// Groups and bots share the BotInfo type but are read by different parsers: an answer's "group"
// object goes through fromGroup(), a "bot" object through fromJson().
BotInfo groupOf(const Json& answer) { return BotInfo::fromGroup(kit::reqObject(answer, "group")); }

}  // namespace

// Both keys are handed over whichever of the two the caller left empty. The answer is read as a
// GroupPreview, not as the BotInfo that joinGroup() gives for the same two inputs.
async::Task<GroupPreview> Api::findGroup(std::string invite, std::string username) {
  GetOptions options;
  options.query = Query{{"username", std::move(username)}, {"invite", std::move(invite)}};
  Json answer = co_await _get("/api/v1/groups/find", std::move(options));
  co_return GroupPreview::fromJson(kit::reqObject(answer, "group"));
}

async::Task<BotInfo> Api::joinGroup(std::string invite, std::string username) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["invite"] = std::move(invite);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/groups/join", std::move(options));
  co_return groupOf(answer);
}

async::Task<BotInfo> Api::createGroup(std::string title, std::optional<int64_t> leaderId,
                                      std::vector<int64_t> members) {
  Json body = Json::object();
  body["title"] = std::move(title);
  body["members"] = std::move(members);
  // The key is left out when there is no leader, so the server sees a missing field and not a
  // null.
  if (leaderId) body["leader_id"] = *leaderId;
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/groups", std::move(options));
  co_return groupOf(answer);
}

async::Task<BotInfo> Api::groupInfo(int64_t chatId) {
  std::string path = groupPath(chatId);
  GetOptions none;
  Json answer = co_await _get(std::move(path), std::move(none));
  co_return groupOf(answer);
}

// Only the settings that hold a value enter the body, so the request names nothing the caller did
// not mean to change. With isPublic true and no username the body is {"is_public": true}; a
// username that is present but empty is still sent, as "".
async::Task<BotInfo> Api::updateGroup(int64_t chatId, std::optional<bool> isPublic,
                                      std::optional<std::string> username) {
  std::string path = groupPath(chatId, "/settings");
  Json body = Json::object();
  if (isPublic) body["is_public"] = *isPublic;
  if (username) body["username"] = std::move(*username);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("PUT", std::move(path), std::move(options));
  co_return groupOf(answer);
}

async::Task<BotInfo> Api::rotateInvite(int64_t chatId) {
  std::string path = groupPath(chatId, "/invite/rotate");
  SendOptions options;
  // The POST carries an empty JSON object and not an absent body; leaveGroup() does the same.
  options.body = Json::object();
  Json answer = co_await _send("POST", std::move(path), std::move(options));
  co_return groupOf(answer);
}

async::Task<void> Api::addMember(int64_t chatId, int64_t accountId) {
  std::string path = groupPath(chatId, "/members");
  Json body = Json::object();
  body["account_id"] = accountId;
  // A new member starts with the fixed role "member"; another role takes a separate setRole() call
  // after this one.
  body["role"] = "member";
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", std::move(path), std::move(options));
}

// The account is named in the path and the role in the body: account 7 gives the tail
// "/members/7/role". The role text is passed on as given.
async::Task<void> Api::setRole(int64_t chatId, int64_t accountId, std::string role) {
  std::string path = groupPath(chatId, "/members/" + std::to_string(accountId) + "/role");
  Json body = Json::object();
  body["role"] = std::move(role);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", std::move(path), std::move(options));
}

async::Task<void> Api::removeMember(int64_t chatId, int64_t accountId) {
  std::string path = groupPath(chatId, "/members/" + std::to_string(accountId));
  SendOptions none;
  co_await _send("DELETE", std::move(path), std::move(none));
}

// The path holds no account id, because the request acts for the signed-in user; taking someone
// else out goes through removeMember().
async::Task<void> Api::leaveGroup(int64_t chatId) {
  std::string path = groupPath(chatId, "/leave");
  SendOptions options;
  options.body = Json::object();
  co_await _send("POST", std::move(path), std::move(options));
}

// Shares its path with groupInfo(); the verb alone separates reading the group from deleting it.
async::Task<void> Api::deleteGroup(int64_t chatId) {
  std::string path = groupPath(chatId);
  SendOptions none;
  co_await _send("DELETE", std::move(path), std::move(none));
}

async::Task<std::vector<BotInfo>> Api::myBots() {
  GetOptions none;
  Json answer = co_await _get("/api/v1/mybots", std::move(none));
  // A failure to parse one entry reaches the caller, since nothing here catches it.
  co_return kit::reqList<BotInfo>(answer, "bots", [](const Json& entry) { return BotInfo::fromJson(entry); });
}

async::Task<CreatedBot> Api::createBot(std::string username, std::string name) {
  Json body = Json::object();
  body["username"] = std::move(username);
  body["name"] = std::move(name);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/mybots", std::move(options));
  CreatedBot created;
  created.bot = BotInfo::fromJson(kit::reqObject(answer, "bot"));
  // The token stands beside the "bot" object in the answer, not inside it, so it is read
  // separately. Both are required: an answer without either one fails and no half-filled
  // CreatedBot is returned.
  created.token = kit::reqString(answer, "token");
  co_return created;
}

async::Task<BotInfo> Api::renameBot(int64_t botId, std::string name) {
  std::string path = botPath(botId, "/name");
  Json body = Json::object();
  body["name"] = std::move(name);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", std::move(path), std::move(options));
  co_return BotInfo::fromJson(kit::reqObject(answer, "bot"));
}

// The answer is read for its token alone; a caller that also needs the profile has it from
// myBots() or renameBot().
async::Task<std::string> Api::rotateToken(int64_t botId) {
  std::string path = botPath(botId, "/token");
  SendOptions none;
  Json answer = co_await _send("POST", std::move(path), std::move(none));
  co_return kit::reqString(answer, "token");
}

async::Task<void> Api::deleteBot(int64_t botId) {
  std::string path = botPath(botId);
  SendOptions none;
  co_await _send("DELETE", std::move(path), std::move(none));
}

}  // namespace plimo
