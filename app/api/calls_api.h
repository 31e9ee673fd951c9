#pragma once

// Calls and call rooms: relay tickets, quality reports, the call history and group calls.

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
class CallsApi {
 public:
  CallsApi() = delete;

  static async::Task<struct TurnTicket> turnTicket(Api& api);
  static async::Task<void> reportCall(Api& api, std::string callId, std::optional<Json> quality = std::nullopt,
                                      std::optional<int64_t> rating = std::nullopt);
  // `before` in whole seconds since the epoch.
  static async::Task<struct CallHistory> callHistory(Api& api, int64_t limit,
                                                     std::optional<int64_t> before = std::nullopt,
                                                     std::optional<std::string> beforeId = std::nullopt);
  static async::Task<void> callsSeen(Api& api);
  // The missed count left.
  static async::Task<int64_t> clearCalls(Api& api);
  static async::Task<int64_t> deleteCall(Api& api, std::string id);
  // The join answers, unread.
  static async::Task<Json> createGroupCall(Api& api, int64_t groupId, std::string deviceId, std::string publicKey);
  static async::Task<Json> joinCallRoom(Api& api, std::string roomId, std::string deviceId, std::string publicKey);
  static async::Task<void> manageCallRoom(Api& api, std::string roomId, std::string action, std::string identity);
  static async::Task<void> declineGroupCall(Api& api, std::string roomId);
};

}  // namespace plimo
