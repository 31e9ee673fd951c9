#pragma once

// Groups, addressed by their chat id (below minus 10^12; any other id throws
// std::invalid_argument), and the user's own bots.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct BotInfo;
struct CreatedBot;
struct GroupPreview;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class GroupsApi {
 public:
  GroupsApi() = delete;

  static async::Task<GroupPreview> findGroup(Api& api, std::string invite, std::string username);
  static async::Task<BotInfo> joinGroup(Api& api, std::string invite, std::string username);
  static async::Task<BotInfo> createGroup(Api& api, std::string title, std::optional<int64_t> leaderId,
                                          std::vector<int64_t> members);
  static async::Task<BotInfo> groupInfo(Api& api, int64_t chatId);
  static async::Task<BotInfo> updateGroup(Api& api, int64_t chatId, std::optional<bool> isPublic,
                                          std::optional<std::string> username);
  static async::Task<BotInfo> rotateInvite(Api& api, int64_t chatId);
  static async::Task<void> addMember(Api& api, int64_t chatId, int64_t accountId);
  static async::Task<void> setRole(Api& api, int64_t chatId, int64_t accountId, std::string role);
  static async::Task<void> removeMember(Api& api, int64_t chatId, int64_t accountId);
  static async::Task<void> leaveGroup(Api& api, int64_t chatId);
  static async::Task<void> deleteGroup(Api& api, int64_t chatId);
  // The user's own bots.
  static async::Task<std::vector<BotInfo>> myBots(Api& api);
  static async::Task<CreatedBot> createBot(Api& api, std::string username, std::string name);
  static async::Task<BotInfo> renameBot(Api& api, int64_t botId, std::string name);
  // The bot's new access token.
  static async::Task<std::string> rotateToken(Api& api, int64_t botId);
  static async::Task<void> deleteBot(Api& api, int64_t botId);
};

}  // namespace plimo
