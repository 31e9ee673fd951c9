// PinsApi: pins and the pin bar.

#include "app/api/pins_api.h"

#include "app/api/api.h"
#include "app/async/deferred.h"
#include "app/records/pin_bar_data.h"
#include "app/records/pin_page.h"

namespace plimo {
namespace {

std::string pinPath(const Api& api, int64_t chatId, int64_t messageId) {
  return api.chatPath(chatId) + "/pins/" + std::to_string(messageId);
}

// Hands the request's outcome to whoever still waits for it; a settled result ignores it.
async::Task<void> deliver(async::Task<PinBarData> request, async::Deferred<PinBarData> result) {
  try {
    result.resolve(co_await std::move(request));
  } catch (...) {
    result.reject(std::current_exception());
  }
}

}  // namespace

async::Task<PinBarData> PinsApi::_pinBarNow(Api& api, int64_t chatId) {
  Api::GetOptions options;
  Json answer = co_await api._get(api.chatPath(chatId) + "/pinbar", std::move(options));
  co_return PinBarData::fromJson(answer);
}

async::Task<PinBarData> PinsApi::pinBar(Api& api, int64_t chatId) {
  async::Deferred<PinBarData> result;
  // The request runs apart from this call, so that the deadline can end the call while the request
  // goes on (kept by the client; its late answer settles nothing).
  api.keep(deliver(_pinBarNow(api, chatId), result));
  async::Timer deadline(api.clock());
  deadline.start(kPinBarDeadline,
                 [result]() mutable { result.reject(std::make_exception_ptr(ApiException::noConnection())); });
  co_return co_await result.wait();
}

async::Task<void> PinsApi::pin(Api& api, int64_t chatId, int64_t messageId, std::optional<bool> remember) {
  Json body = Json::object();
  if (remember) body["remember"] = *remember;
  co_await api._sendJson("PUT", pinPath(api, chatId, messageId), std::move(body));
}

async::Task<void> PinsApi::unpin(Api& api, int64_t chatId, int64_t messageId) {
  co_await api._sendJson("DELETE", pinPath(api, chatId, messageId));
}

async::Task<int64_t> PinsApi::unpinAll(Api& api, int64_t chatId) {
  Json answer = co_await api._sendJson("DELETE", api.chatPath(chatId) + "/pins");
  co_return kit::optInt(answer, "removed").value_or(0);
}

async::Task<PinPage> PinsApi::pinList(Api& api, int64_t chatId, int64_t offset, bool rememberedOnly) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"offset", std::to_string(offset)}, {"limit", "50"}};
  if (rememberedOnly) options.query.emplace_back("remember_only", "1");
  Json answer = co_await api._get(api.chatPath(chatId) + "/pins", std::move(options));
  co_return PinPage::fromJson(answer);
}

async::Task<void> PinsApi::hidePlan(Api& api, int64_t chatId, std::string planId) {
  Json body = Json::object();
  body["plan_id"] = std::move(planId);
  co_await api._sendJson("PUT", api.chatPath(chatId) + "/plan/hidden", std::move(body));
}

async::Task<void> PinsApi::showPlan(Api& api, int64_t chatId) {
  co_await api._sendJson("DELETE", api.chatPath(chatId) + "/plan/hidden");
}

}  // namespace plimo
