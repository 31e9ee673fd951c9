#pragma once

// Messages: sends, edits, deletes, forwards, read marks, buttons, seen-by lists and drafts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct ChatMessage;
struct ClearReply;
struct DeleteReply;
struct ForwardReply;
struct ReadState;
struct SeenBy;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class MessagesApi {
 public:
  MessagesApi() = delete;

  static async::Task<ChatMessage> sendText(Api& api, int64_t chatId, std::string text,
                                           std::optional<std::string> clientId, std::optional<int64_t> replyTo,
                                           std::optional<async::AbortTrigger> abort = std::nullopt);
  static async::Task<ChatMessage> edit(Api& api, int64_t chatId, int64_t messageId, std::string text);
  static async::Task<DeleteReply> deleteMessages(Api& api, int64_t chatId, std::vector<int64_t> ids, bool forBoth);
  static async::Task<void> recall(Api& api, int64_t chatId, int64_t messageId, bool forBoth);
  static async::Task<ClearReply> clearChat(Api& api, int64_t chatId, int64_t upto, bool forBoth);
  static async::Task<ForwardReply> forward(Api& api, int64_t personId, int64_t fromChatId, std::vector<int64_t> ids,
                                           std::string clientId);
  static async::Task<ForwardReply> forwardToGroup(Api& api, int64_t groupChatId, int64_t fromChatId,
                                                  std::vector<int64_t> ids, std::string clientId);
  static async::Task<ForwardReply> saveToSaved(Api& api, int64_t chatId, std::vector<int64_t> ids,
                                               std::optional<std::string> clientId);
  static async::Task<ReadState> markRead(Api& api, int64_t chatId, int64_t upTo);
  static async::Task<void> pressButton(Api& api, int64_t chatId, int64_t messageId, std::string data);
  static async::Task<SeenBy> seenBy(Api& api, int64_t groupChatId, int64_t messageId);
  static async::Task<void> saveDraft(Api& api, int64_t chatId, std::string text);
};

}  // namespace plimo
