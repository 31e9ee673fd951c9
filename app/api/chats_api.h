#pragma once

// Chats and history: the chat list, pages of history, the saved chat and the changes since a
// sync position.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct ChatSummary;
struct ChatsWithMark;
struct Difference;
struct HistoryPage;
struct HistoryWindow;
struct SavedInfo;
struct SyncMark;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class ChatsApi {
 public:
  ChatsApi() = delete;

  // Changes since a sync position: GET "/api/v1/chats/difference".
  static async::Task<Difference> difference(Api& api, SyncMark mark);
  // Chats, history and messages.
  static async::Task<std::vector<ChatSummary>> chats(Api& api);
  static async::Task<ChatsWithMark> chatsWithMark(Api& api);
  // The newest page (`before` 0) or the page before a message.
  static async::Task<HistoryPage> history(Api& api, int64_t chatId, int64_t before = 0);
  static async::Task<HistoryWindow> historyAround(Api& api, int64_t chatId, int64_t messageId, int64_t limit = 50);
  static async::Task<SavedInfo> savedInfo(Api& api);
};

}  // namespace plimo
