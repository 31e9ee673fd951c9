// The server client's side of resumable uploads: the reservation and ticket requests on the chat's
// server, and the requests to the upload URL on the client's upload connections.
//
// Api keeps its request pipeline to itself, so the two JSON requests are made here from its public
// parts with the same rules: the authorisation of a write (the session token at home, a ticket
// elsewhere), the client header, the 30 s header deadline on the client's clock, the network hooks
// and the service's error answers as ApiException.

#include <libsoup/soup.h>

#include <utility>

#include "app/api.h"
#include "app/api_exception.h"
#include "app/async/soup.h"
#include "app/kit/text.h"
#include "app/localisation.h"
#include "app/net/store_upload.h"
#include "app/upload_client.h"

namespace plimo {
namespace {

async::GObjectPtr<SoupMessage> newMessage(const std::string& method, const std::string& url,
                                          const HeaderList& headers) {
  SoupMessage* raw = soup_message_new(method.c_str(), url.c_str());
  if (raw == nullptr) throw std::invalid_argument("malformed request URL");
  auto message = async::adoptGObject(raw);
  SoupMessageHeaders* h = soup_message_get_request_headers(raw);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  return message;
}

// What the client's hooks hear of an answer that arrived.
void reportStatus(Api& api, int status) {
  if (!api.onNetworkResult) return;
  api.onNetworkResult(status >= 200 && status <= 399, status == 502 || (status >= 520 && status <= 527));
}

void reportNoAnswer(Api& api, bool transport, bool deadline) {
  if (transport && api.onTransportFailure) api.onTransportFailure();
  if (api.onNetworkResult) api.onNetworkResult(false, deadline);
}

async::Task<HeaderList> writeAuthorisation(Api& api) {
  if (!api.tickets) {
    if (api.token.empty()) co_return HeaderList{};
    co_return HeaderList{{"Authorization", "Bearer " + api.token}};
  }
  std::shared_ptr<TicketBox> box = api.tickets;
  std::optional<ApiException> refused;
  try {
    std::string ticket = co_await box->fresh();
    co_return HeaderList{{"Authorization", "Bearer " + ticket}};
  } catch (const ApiException& e) {
    refused = e;
  }
  // Nothing was written when the ticket could not be had.
  if (isGatewayStatus(refused->status)) refused->rejectedBeforeWrite = true;
  throw *refused;
}

// POST of a JSON body to a path of the client's origin; the answer object.
async::Task<Json> postJson(Api& api, std::string path, Json body, std::function<void()> guard) {
  if (guard) guard();
  HeaderList headers{{"X-PLIMOChat-Client", "desktop"}};
  HeaderList auth = co_await writeAuthorisation(api);
  if (guard) guard();
  headers.insert(headers.end(), auth.begin(), auth.end());
  async::GObjectPtr<SoupMessage> message = newMessage("POST", kit::joinUrl(api.origin, path), headers);
  const std::string text = kit::dumpJson(body);
  async::BytesPtr bytes = async::BytesPtr::adopt(g_bytes_new(text.data(), text.size()));
  soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());

  // The deadline covers the headers only; the timer lives in this frame.
  async::AbortTrigger deadline;
  bool deadlinePassed = false;
  async::Timer timer(api.clock());
  timer.start(Api::kWriteTimeout, [&deadlinePassed, deadline]() mutable {
    deadlinePassed = true;
    deadline.abort();
  });
  async::HttpResponse response;
  std::optional<ApiException> failed;
  try {
    response = co_await async::send(api.client(), message.get(), deadline.signal());
  } catch (const async::AbortedError&) {
    reportNoAnswer(api, false, deadlinePassed);
    failed = deadlinePassed ? ApiException::deadlinePassed() : ApiException::noConnection();
  } catch (const async::TransportError&) {
    reportNoAnswer(api, true, false);
    failed = ApiException::noConnection();
  }
  timer.stop();
  if (failed) throw *failed;

  const int status = static_cast<int>(response.status);
  reportStatus(api, status);
  std::string answerText;
  try {
    answerText = co_await async::readAll(response.body.get());
  } catch (const async::TransportError&) {
    failed = ApiException::noConnection();
  } catch (const async::AbortedError&) {
    failed = ApiException::noConnection();
  } catch (const async::BodyTooLarge&) {
    failed = ApiException::noConnection();
  }
  if (failed) throw *failed;
  Json answer = kit::parseJsonObject(kit::sanitizeUtf8(answerText)).value_or(Json::object());
  if (status == 401 && !api.tickets && api.onUnauthorized) api.onUnauthorized();
  if (status < 400) co_return answer;
  std::optional<std::string> error = kit::asString(answer.value("error", Json()));
  ApiException refusal(status, error ? *error : trf("Máy chủ báo lỗi {code}.", {{"code", status}}));
  refusal.code = kit::stringOr(answer, "code");
  refusal.home = kit::stringOr(answer, "home");
  refusal.retryAfter = response.header("retry-after");
  refusal.body = std::move(answer);
  throw refusal;
}

void collectHeader(const char* name, const char* value, gpointer data) {
  static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
}

class ApiUploadServer final : public UploadServer {
 public:
  explicit ApiUploadServer(Api& api) : _api(api) {}

  kit::Origin origin() const override { return _api.origin; }

  async::Task<Json> reserveUpload(int64_t chatId, std::shared_ptr<IncomingFile> file, std::function<void()> check,
                                  std::string kind) override {
    _api._checkFileSendAllowed(chatId);
    Json body{{"name", file->name()}, {"size", file->size()}, {"mime", file->mime()}, {"kind", kind}};
    return postJson(_api, _api.chatPath(chatId) + "/uploads", std::move(body), std::move(check));
  }

  async::Task<Json> refreshUploadTicket(int64_t chatId, std::string uploadId, std::function<void()> check) override {
    _api._checkFileSendAllowed(chatId);
    std::string path = _api.chatPath(chatId) + "/uploads/" + kit::encodePathSegment(uploadId) + "/ticket";
    return postJson(_api, std::move(path), Json::object(), std::move(check));
  }

  async::Task<UploadAnswer> uploadBytes(std::string method, std::string url, std::string ticket,
                                        async::AbortSignal abort, std::optional<async::BytesPtr> bytes,
                                        std::optional<std::string> range,
                                        std::function<void(uint64_t)> onBytesSent) override {
    HeaderList headers{{"Authorization", "PLIMO-Upload " + ticket}};
    if (range) headers.emplace_back("Content-Range", *range);
    async::GObjectPtr<SoupMessage> message =
        bytes ? ProgressUploadRequest::make(method, url, headers, *bytes, std::move(onBytesSent))
              : newMessage(method, url, headers);
    // The chunk's body stream can be read once only. On a reused connection that the server closed,
    // the client would quietly send the request again with nothing left of its body; on a
    // connection of its own a reset surfaces as a failure, and the uploader probes and resends.
    if (bytes) soup_message_add_flags(message.get(), SOUP_MESSAGE_NEW_CONNECTION);
    Api& api = _api;
    async::HttpResponse response;
    try {
      response = co_await async::send(api.uploadClient(), message.get(), abort);
    } catch (const async::AbortedError&) {
      reportNoAnswer(api, false, false);
      throw;
    } catch (const async::TransportError&) {
      reportNoAnswer(api, true, false);
      throw;
    }
    reportStatus(api, static_cast<int>(response.status));
    UploadAnswer answer;
    answer.status = static_cast<int>(response.status);
    if (response.headers) soup_message_headers_foreach(response.headers.get(), collectHeader, &answer.headers);
    answer.body = co_await async::readAll(response.body.get(), abort);
    co_return answer;
  }

 private:
  Api& _api;
};

}  // namespace

std::shared_ptr<UploadServer> uploadServerOf(Api& api) { return std::make_shared<ApiUploadServer>(api); }

}  // namespace plimo
