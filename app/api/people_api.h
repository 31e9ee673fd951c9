#pragma once

// People, contacts and the searches of accounts, bots and groups. A user name loses its first
// "@" and surrounding white space.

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
struct GroupPreview;
struct Member;
struct PersonInfo;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class PeopleApi {
 public:
  PeopleApi() = delete;

  static async::Task<PersonInfo> person(Api& api, std::string name);
  static async::Task<std::vector<PersonInfo>> contacts(Api& api);
  static async::Task<PersonInfo> putContact(Api& api, int64_t accountId,
                                            std::optional<std::string> alias = std::nullopt);
  static async::Task<void> deleteContact(Api& api, int64_t accountId);
  static async::Task<std::vector<PersonInfo>> searchPeople(Api& api, std::string q);
  static async::Task<std::vector<Member>> searchAccounts(Api& api, std::string q);
  static async::Task<std::vector<BotInfo>> searchBots(Api& api, std::string q);
  static async::Task<std::vector<GroupPreview>> searchGroups(Api& api, std::string q);
  static async::Task<BotInfo> findBot(Api& api, std::string name);
};

}  // namespace plimo
