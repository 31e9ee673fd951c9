// Api: pins and the pin bar.

#include <list>

#include "app/api.h"
#include "app/async/deferred.h"
#include "app/pin_bar_data.h"
#include "app/pin_page.h"

namespace plimo {
namespace {

// One address serves both directions: pin() sends PUT to it and unpin() DELETE.
std::string pinPath(const Api& api, int64_t chatId, int64_t messageId) {
  return api.chatPath(chatId) + "/pins/" + std::to_string(messageId);
}

// Hands the request's outcome to whoever still waits for it; a settled result ignores it.
async::Task<void> deliver(async::Task<PinBarData> request, async::Deferred<PinBarData> result) {
  // Every failure is caught and passed to the waiting side, because this task is parked in
  // _lateAnswers where nobody awaits it; an exception left in it would never reach the caller of
  // pinBar().
  try {
    result.resolve(co_await std::move(request));
  } catch (...) {
    result.reject(std::current_exception());
  }
}

}  // namespace

// The bare request without a time limit; pinBar() adds the deadline around it.
async::Task<PinBarData> Api::_pinBarNow(int64_t chatId) {
  GetOptions options;
  Json answer = co_await _get(chatPath(chatId) + "/pinbar", std::move(options));
  co_return PinBarData::fromJson(answer);
}

async::Task<PinBarData> Api::pinBar(int64_t chatId) {
  // Finished tasks are swept at the start of the next call and not by the tasks themselves, since
  // a coroutine must not destroy its own frame while it runs. Requests still under way are kept.
  std::erase_if(_lateAnswers, [](const async::Task<void>& t) { return t.done(); });
  async::Deferred<PinBarData> result;
  // The request runs apart from this call, so that the deadline can end the call while the request
  // goes on (kept in _lateAnswers; its late answer settles nothing).
  _lateAnswers.push_back(deliver(_pinBarNow(chatId), result));
  // The timer is local to this call: when the answer comes first, leaving the function ends the
  // timer too. Request and deadline settle the same result, and whichever is first decides it.
  async::Timer deadline(*_clock);
  deadline.start(kPinBarDeadline, [result]() mutable {
    result.reject(std::make_exception_ptr(ApiException::noConnection()));
  });
  co_return co_await result.wait();
}

async::Task<void> Api::pin(int64_t chatId, int64_t messageId, std::optional<bool> remember) {
  Json body = Json::object();
  // Without a value the key is missing from the body, which is still sent as an empty object;
  // false is sent as an explicit false.
  if (remember) body["remember"] = *remember;
  SendOptions options;
  options.body = std::move(body);
  co_await _send("PUT", pinPath(*this, chatId, messageId), std::move(options));
}

async::Task<void> Api::unpin(int64_t chatId, int64_t messageId) {
  SendOptions options;
  co_await _send("DELETE", pinPath(*this, chatId, messageId), std::move(options));
}

async::Task<int64_t> Api::unpinAll(int64_t chatId) {
  SendOptions options;
  Json answer = co_await _send("DELETE", chatPath(chatId) + "/pins", std::move(options));
  // An answer without a count is read as 0 removed and not treated as a failure.
  co_return kit::optInt(answer, "removed").value_or(0);
}

async::Task<PinPage> Api::pinList(int64_t chatId, int64_t offset, bool rememberedOnly) {
  GetOptions options;
  // The offset counts pins, not pages: with the fixed limit of 50, the second full page starts at
  // offset 50.
  options.query = {{"offset", std::to_string(offset)}, {"limit", "50"}};
  if (rememberedOnly) options.query.emplace_back("remember_only", "1");
  Json answer = co_await _get(chatPath(chatId) + "/pins", std::move(options));
  co_return PinPage::fromJson(answer);
}

// Hiding names the plan in the body, while showPlan() deletes the same "/plan/hidden" address and
// names none.
async::Task<void> Api::hidePlan(int64_t chatId, std::string planId) {
  Json body = Json::object();
  body["plan_id"] = std::move(planId);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("PUT", chatPath(chatId) + "/plan/hidden", std::move(options));
}

async::Task<void> Api::showPlan(int64_t chatId) {
  SendOptions options;
  co_await _send("DELETE", chatPath(chatId) + "/plan/hidden", std::move(options));
}

}  // namespace plimo
