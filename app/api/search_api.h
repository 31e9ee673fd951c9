#pragma once

// Message search, share links, bot consents and usage.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class SearchApi {
 public:
  SearchApi() = delete;

  // One page of 30 hits, over all chats or in `chatId`; `count` asks the total, in one chat only.
  // Fails with SearchOffline, SearchOff, SearchUnsupported, async::AbortedError once `abortTrigger`
  // fired (at once, also during the busy pause), an ApiException of another status, or FormatError.
  // A busy answer (429, 503 "search_busy") is tried once more after its retry-after (0 to 5 s).
  static async::Task<struct SearchPage> searchMessages(Api& api, std::string query,
                                                       std::optional<async::AbortTrigger> abortTrigger,
                                                       std::optional<int64_t> chatId = std::nullopt, bool count = false,
                                                       std::optional<std::string> cursor = std::nullopt);
  // "/api/v1/share-links" + `subPath` ("" or starting with "/", already encoded); the answer object.
  static async::Task<Json> shareGet(Api& api, std::string subPath, std::optional<Query> query = std::nullopt);
  static async::Task<Json> shareSend(Api& api, std::string method, std::string subPath,
                                     std::optional<Json> body = std::nullopt);
  // The consent calls wait kQuickTimeout for the answer's headers.
  static async::Task<bool> consentNeeded(Api& api, int64_t botId);
  // The group's bots that still need consent, each marked as a bot.
  static async::Task<std::vector<struct Member>> groupConsentNeeded(Api& api, int64_t groupChatId);
  static async::Task<void> giveConsent(Api& api, int64_t botId);
  static async::Task<std::vector<struct Member>> giveGroupConsent(Api& api, int64_t groupChatId,
                                                                  std::vector<int64_t> botIds);
  static async::Task<struct UsageReport> botUsage(Api& api, int64_t chatId);
};

}  // namespace plimo
