#pragma once

// Pins and the pin bar.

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
class PinsApi {
 public:
  PinsApi() = delete;

  static constexpr Millis kPinBarDeadline{15000};
  // The whole call is limited to kPinBarDeadline: past it the call fails as a failed connection
  // (status 0) while the request goes on and its late answer is dropped. "pins" must be an object.
  static async::Task<struct PinBarData> pinBar(Api& api, int64_t chatId);
  // Without `remember` the body is an empty object.
  static async::Task<void> pin(Api& api, int64_t chatId, int64_t messageId,
                               std::optional<bool> remember = std::nullopt);
  static async::Task<void> unpin(Api& api, int64_t chatId, int64_t messageId);
  // The number of removed pins.
  static async::Task<int64_t> unpinAll(Api& api, int64_t chatId);
  // 50 pins from `offset`.
  static async::Task<struct PinPage> pinList(Api& api, int64_t chatId, int64_t offset, bool rememberedOnly);
  static async::Task<void> hidePlan(Api& api, int64_t chatId, std::string planId);
  static async::Task<void> showPlan(Api& api, int64_t chatId);

 private:
  static async::Task<struct PinBarData> _pinBarNow(Api& api, int64_t chatId);
};

}  // namespace plimo
