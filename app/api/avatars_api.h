#pragma once

// Avatars: the preset catalogue, asked conditionally with its entity tag, and the avatar of the
// account, an own bot or a group.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct AvatarCatalogAnswer;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class AvatarsApi {
 public:
  AvatarsApi() = delete;

  // The avatar preset catalogue, asked with "If-None-Match" when `etag` is not empty.
  static async::Task<AvatarCatalogAnswer> avatarCatalog(Api& api, std::string etag);
  // The avatar of a group (when `groupChatId` is given), of an own bot, or of the account. Each
  // gives the new avatar text.
  static async::Task<std::string> uploadAvatar(Api& api, std::string bytes, std::optional<int64_t> botId = std::nullopt,
                                               std::optional<int64_t> groupChatId = std::nullopt);
  static async::Task<std::string> choosePresetAvatar(Api& api, std::string presetId,
                                                     std::optional<int64_t> botId = std::nullopt,
                                                     std::optional<int64_t> groupChatId = std::nullopt);
  static async::Task<void> removeAvatar(Api& api, std::optional<int64_t> botId = std::nullopt,
                                        std::optional<int64_t> groupChatId = std::nullopt);

 private:
  static std::string _avatarPath(std::optional<int64_t> botId, std::optional<int64_t> groupChatId);
};

}  // namespace plimo
