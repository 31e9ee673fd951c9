// SearchApi: message search, the share-link requests, consents and a bot chat's usage.

#include "app/api/search_api.h"

#include <cmath>
#include <optional>

#include "app/api/api.h"
#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/kit/machine_number.h"
#include "app/kit/text.h"
#include "app/records/member.h"
#include "app/records/search_failures.h"
#include "app/records/search_page.h"
#include "app/records/usage_report.h"

namespace plimo {
namespace {

constexpr Millis kDefaultBusyPause{1000};
constexpr double kMaxBusyPauseSeconds = 5.0;

// `task`'s result, unless `abort` fires first: then the task is dropped and AbortedError thrown.
template <class T>
async::Task<T> unlessAborted(async::Task<T> task, async::AbortSignal abort) {
  // An abort that has already fired ends the call before the driver is made.
  abort.throwIfAborted();
  async::Deferred<T> result;
  // The lambda captures nothing and takes the task and the result as parameters: parameters are
  // kept in the coroutine's frame, while captures would die with the temporary lambda at the end
  // of this statement.
  async::Task<void> driver = [](async::Task<T> inner, async::Deferred<T> out) -> async::Task<void> {
    try {
      out.resolve(co_await std::move(inner));
    } catch (...) {
      out.reject(std::current_exception());
    }
  }(std::move(task), result);
  // Task and abort settle the same result and the first one wins. The subscription is held in a
  // local until the wait is over.
  async::AbortSubscription link = abort.connect(
      [result]() mutable { result.reject(std::make_exception_ptr(async::AbortedError("request aborted"))); });
  co_return co_await result.wait();
}

// The pause before the one retry of a busy search: "retry-after" in seconds (an integer or a real
// number), 1 s when absent or unreadable, held to 0..5 s, in whole milliseconds.
Millis busyPause(const std::optional<std::string>& retryAfter) {
  if (!retryAfter) return kDefaultBusyPause;
  std::string text(kit::trim(*retryAfter));
  if (text.empty()) return kDefaultBusyPause;
  const std::optional<double> parsed = kit::parseNumber(text);
  // NaN is caught here because fmax and fmin return their other argument for it, which would turn
  // an unreadable value into a pause of 0.
  if (!parsed || std::isnan(*parsed)) return kDefaultBusyPause;
  // Clamping comes before the cast, since converting a huge or infinite double to an integer is
  // undefined. "2.5" gives 2500 ms, "-3" gives 0 and "120" gives 5000.
  const double seconds = std::fmin(std::fmax(*parsed, 0.0), kMaxBusyPauseSeconds);
  return Millis(static_cast<int64_t>(seconds * 1000.0));
}

// The bots of a consent answer, each marked as a bot whatever the server said.
std::vector<Member> consentBots(const Json& answer) {
  return kit::optList<Member>(answer, "bots", [](const Json& entry) {
    Json bot = kit::expectObject(entry, "bot");
    bot["is_bot"] = true;
    return Member::fromJson(bot);
  });
}

}  // namespace

async::Task<SearchPage> SearchApi::searchMessages(Api& api, std::string query,
                                                  std::optional<async::AbortTrigger> abortTrigger,
                                                  std::optional<int64_t> chatId, bool count,
                                                  std::optional<std::string> cursor) {
  Query params{{"q", std::move(query)}, {"limit", "30"}, {"caps", Api::caps()}};
  if (chatId) params.emplace_back("chat", std::to_string(*chatId));
  if (cursor) params.emplace_back("cursor", *cursor);
  // The total is asked only of a search in one chat.
  if (count && chatId) params.emplace_back("count", "1");
  std::string url = api._u("/api/v1/chats/search", params);
  async::AbortSignal abort = abortTrigger ? abortTrigger->signal() : async::AbortSignal();
  std::string server = api.origin.toString();

  // At most two rounds: a busy first answer leads to a pause and a second request, and the second
  // round always leaves by a return or a throw, even when the server is still busy.
  for (int attempt = 0;; ++attempt) {
    Millis pause{0};
    try {
      // The credentials are asked for again in each round, so the retry does not reuse those from
      // before the pause. _pass takes no abort signal, hence the wrapper.
      HeaderList auth = co_await unlessAborted(api._pass(), abort);
      abort.throwIfAborted();
      // The builder refers to `url` and `auth` by reference; both live in this coroutine's frame
      // until the request has been awaited.
      Api::BuildRequest build = [&](const async::AbortSignal&) { return Api::_message("GET", url, auth); };
      Api::HeadersOptions sending;
      sending.abortTrigger = abortTrigger;
      sending.maxAnswer = Api::kListAnswer;
      ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
      std::string text = co_await response.body.readAll();
      int status = response.status;
      if (status == 0) throw SearchOffline();
      std::string type = kit::asciiLower(response.header("content-type").value_or(""));
      // A prefix test on the lowered value, so "Application/JSON; charset=utf-8" counts as JSON
      // too.
      bool isJson = type.rfind("application/json", 0) == 0;
      std::optional<Json> body = isJson ? kit::parseJsonObject(text) : std::nullopt;
      // A success must carry a "results" array, though it may be empty. A 200 with an HTML page,
      // or with JSON of another shape, means that the server has no such search.
      if (status >= 200 && status <= 299 && (!isJson || !body || !kit::isArray(body->value("results", Json())))) {
        throw SearchUnsupported();
      }
      std::optional<std::string> code = body ? kit::asString(body->value("code", Json())) : std::nullopt;
      // A 404 or 405 with a text "code" was answered by the API itself and goes on to _answerOf;
      // without one, the route is taken to be missing.
      if ((status == 404 || status == 405) && !code) throw SearchUnsupported();
      if (status == 503 && code == "search_off") throw SearchOff();
      // 429 is busy whatever its code, but 503 only with "search_busy"; other 503 answers are not
      // retried.
      bool busy = status == 429 || (status == 503 && code == "search_busy");
      if (attempt > 0 || !busy) {
        Json answer = api._answerOf(response, text);
        co_return SearchPage::fromJson(answer, server);
      }
      // Only noted here and waited for after the try block, so the response and its text are
      // released before the pause.
      pause = busyPause(response.header("retry-after"));
    } catch (const async::AbortedError&) {
      // An abort passes through unchanged, so that a cancelled search is not reported as being
      // offline.
      throw;
    } catch (const async::TransportError&) {
      throw SearchOffline();
    } catch (const ApiException& e) {
      // Status 0 stands for a failed connection, so it ends as SearchOffline just as a transport
      // error does; server errors keep their own exception.
      if (e.status == 0) throw SearchOffline();
      throw;
    }
    if (pause > Millis(0)) {
      co_await async::sleepFor(api.clock(), pause, abort);
    } else {
      // With "retry-after: 0" there is no sleep that would notice an abort, so it is checked here
      // before the second request.
      abort.throwIfAborted();
    }
  }
}

async::Task<Json> SearchApi::shareGet(Api& api, std::string subPath, std::optional<Query> query) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  if (query) options.query = std::move(*query);
  // `subPath` is appended as it stands: it must bring its own leading slash, and any encoding it
  // needs is up to the caller. An empty one addresses the collection.
  co_return co_await api._get("/api/v1/share-links" + subPath, std::move(options));
}

async::Task<Json> SearchApi::shareSend(Api& api, std::string method, std::string subPath, std::optional<Json> body) {
  co_return co_await api._sendJson(std::move(method), "/api/v1/share-links" + subPath, std::move(body));
}

async::Task<bool> SearchApi::consentNeeded(Api& api, int64_t botId) {
  Api::GetOptions options;
  options.timeout = Api::kQuickTimeout;
  Json answer = co_await api._get("/api/v1/consents/" + std::to_string(botId), std::move(options));
  // Only the "needed" member of the answer is read.
  co_return kit::flag(answer, "needed");
}

async::Task<std::vector<Member>> SearchApi::groupConsentNeeded(Api& api, int64_t groupChatId) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.timeout = Api::kQuickTimeout;
  Json answer = co_await api._get(api.chatPath(groupChatId) + "/consents", std::move(options));
  co_return consentBots(answer);
}

async::Task<void> SearchApi::giveConsent(Api& api, int64_t botId) {
  Api::SendOptions options;
  options.timeout = Api::kQuickTimeout;
  co_await api._send("PUT", "/api/v1/consents/" + std::to_string(botId), std::move(options));
}

async::Task<std::vector<Member>> SearchApi::giveGroupConsent(Api& api, int64_t groupChatId,
                                                             std::vector<int64_t> botIds) {
  Json body = Json::object();
  body["bot_ids"] = std::move(botIds);
  Api::SendOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.body = std::move(body);
  options.timeout = Api::kQuickTimeout;
  // The answer is again a list of bots, read just as in groupConsentNeeded, so it gets the same
  // list-sized limit.
  Json answer = co_await api._send("PUT", api.chatPath(groupChatId) + "/consents", std::move(options));
  co_return consentBots(answer);
}

async::Task<UsageReport> SearchApi::botUsage(Api& api, int64_t chatId) {
  Api::GetOptions options;
  Json answer = co_await api._get(api.chatPath(chatId) + "/usage", std::move(options));
  co_return UsageReport::fromJson(answer, api.clock());
}

}  // namespace plimo
