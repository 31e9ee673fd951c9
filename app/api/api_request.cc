// Api: the sending step, the read and write requests, the body wrapper and the reading of answers.

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "app/api/api.h"
#include "app/api/api_internal.h"
#include "app/kit/text.h"
#include "app/kit/url.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

// _rejectedBeforeWrite compares these texts with the server's answer byte for byte. They are
// matching keys, not labels: with one letter changed, the 503 that carries the text no longer
// counts as rejected before the write.
constexpr std::string_view kBotMoving = "Bot đang chuyển sang máy chủ khác, thử lại sau vài giây.";
constexpr std::string_view kRegionClosed = "Máy chủ vùng này chưa mở.";
constexpr std::string_view kMaintenance =
    "PLIMO Chat đang bảo trì vài phút, ứng dụng sẽ tự kết nối lại.";

async::AbortedError abortErrorFor(const std::string& url) {
  return async::AbortedError("request aborted: " + url);
}

std::optional<kit::Origin> originOf(SoupMessage* message) {
  char* text = g_uri_to_string(soup_message_get_uri(message));
  std::optional<kit::Origin> origin = kit::parseOrigin(text ? text : "");
  g_free(text);
  return origin;
}

// Each time the request leaves (again after a redirect), the credential goes with it only to the
// origin it was written for.
void withholdCredentialAway(SoupMessage* message, gpointer home) {
  // On the first send the two origins are equal and the header stays. After a redirect to another
  // origin it is removed from the message itself, so a later hop back to the first origin goes
  // without it too.
  if (kit::sameOrigin(originOf(message), *static_cast<const kit::Origin*>(home))) return;
  soup_message_headers_remove(soup_message_get_request_headers(message), "Authorization");
}

// The HTTP library follows redirects by itself; whether it drops the credential on the way to
// another origin is not left to it.
void keepCredentialHome(SoupMessage* message) {
  // Must run before the message is sent, while its URI is still the one the credential was written
  // for.
  std::optional<kit::Origin> home = originOf(message);
  if (!home) return;
  // The handler owns the heap copy of the origin. The destroy callback deletes it when the handler
  // goes away, at the latest with the message.
  g_signal_connect_data(message, "starting", G_CALLBACK(withholdCredentialAway), new kit::Origin(std::move(*home)),
                        [](gpointer data, GClosure*) { delete static_cast<kit::Origin*>(data); }, GConnectFlags(0));
}

// Compares whole comma-separated parts, trimmed and in lower case: "private, No-Store" matches,
// "no-store-x" does not.
bool listsNoStore(std::string_view cacheControl) {
  size_t start = 0;
  // With start equal to the size, the last part is empty and substr is still valid. For "a," the
  // parts are "a" and "", then start becomes 3, beyond the size of 2, and the loop ends.
  while (start <= cacheControl.size()) {
    size_t comma = cacheControl.find(',', start);
    if (comma == std::string_view::npos) comma = cacheControl.size();
    std::string part(kit::trimAscii(cacheControl.substr(start, comma - start)));
    // The unsigned char matters: std::tolower is undefined for the negative values that bytes
    // above 127 have as plain char.
    std::transform(part.begin(), part.end(), part.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (part == "no-store") return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// ---- ApiResponse and ApiBody ----------------------------------------------------------------------

std::optional<std::string> ApiResponse::header(std::string_view name) const {
  if (!headers) return std::nullopt;
  // The name is copied because a string_view need not end in a null byte. The value is copied
  // below because the pointer belongs to the header table.
  const char* value = soup_message_headers_get_one(headers.get(), std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ApiBody& ApiBody::operator=(ApiBody&& other) noexcept {
  if (this != &other) {
    // The request held so far is ended before its state is replaced. The check for self-assignment
    // keeps a body from cancelling itself.
    cancel();
    _state = std::move(other._state);
  }
  return *this;
}

ApiBody::~ApiBody() { cancel(); }

bool ApiBody::released() const { return !_state || _state->released; }

void ApiBody::cancel() {
  // The local reference keeps the state alive while the release callback runs.
  std::shared_ptr<State> s = _state;
  if (!s || s->released) return;
  // The order decides what a waiting next() sees. The abort link goes first, then the state is
  // marked released, and only then does the switch wake the read, which finds `aborted` unset and
  // ends with nullopt instead of an exception.
  s->abortLink.reset();
  s->finish();
  s->response.abandon();
  // Dropping the connection alone leaves a read already waiting on the body stream pending.
  s->readSwitch.abort();
}

async::Task<std::optional<std::string>> ApiBody::next(size_t maxBytes) {
  // Only the shared state is touched after a suspension: the ApiBody itself may be moved meanwhile.
  std::shared_ptr<State> s = _state;
  if (!s) co_return std::nullopt;
  // Asked before `released`, because an abort sets both flags; the other way round an aborted body
  // would look like one that ended normally. The abort is thrown once, and later calls get
  // nullopt.
  if (s->aborted) {
    if (s->abortDelivered) co_return std::nullopt;
    s->abortDelivered = true;
    throw abortErrorFor(s->url);
  }
  if (s->released) co_return std::nullopt;
  std::string piece;
  const async::AbortSignal readAbort = s->readSwitch.signal();
  try {
    // Asks for at least one byte, since an empty piece is taken as the end of the body below.
    piece = co_await async::readSome(s->response.body.get(), std::max<size_t>(maxBytes, 1), readAbort);
  } catch (const async::AbortedError&) {
    // The read switch fires for a cancel and for an abort alike. Only the `aborted` flag tells
    // them apart: a cancel ends the reading quietly, an abort throws.
    if (!s->aborted || s->abortDelivered) co_return std::nullopt;
    s->abortDelivered = true;
    throw abortErrorFor(s->url);
  } catch (const async::TransportError&) {
    // Errors after the release (the reader cancelled) are dropped.
    if (s->released) co_return std::nullopt;
    // The body may outlive its Api. The weak pointer then no longer locks, or holds null, and the
    // hook is skipped.
    if (auto api = s->api.lock(); api && *api && (*api)->session().onTransportFailure) {
      (*api)->session().onTransportFailure();
    }
    s->finish();
    throw;
  }
  // The abort can fire while a finished read waits to be resumed. The piece is then dropped in
  // favour of the abort.
  if (s->aborted) {
    if (s->abortDelivered) co_return std::nullopt;
    s->abortDelivered = true;
    throw abortErrorFor(s->url);
  }
  if (piece.empty()) {
    // The release runs as soon as the end is read, so the request leaves the running set without
    // waiting for the ApiBody to be destroyed.
    s->abortLink.reset();
    s->finish();
    co_return std::nullopt;
  }
  co_return piece;
}

async::Task<std::string> ApiBody::readAll() {
  std::string all;
  if (!_state) co_return all;
  const size_t maxAnswer = _state->maxAnswer;
  const int status = static_cast<int>(_state->response.status);
  while (true) {
    std::optional<std::string> piece = co_await next();
    if (!piece) break;
    // `all` never grows beyond maxAnswer, so the subtraction cannot wrap, while adding the two
    // sizes could. With a limit of 10 and 8 bytes collected, a piece of 2 still fits and one of 3
    // is refused.
    if (piece->size() > maxAnswer - all.size()) {
      cancel();
      throw ApiException::answerTooLarge(status);
    }
    all += *piece;
  }
  co_return all;
}

ApiBody Api::_bodyWithAbort(async::HttpResponse response, std::string url, size_t maxAnswer,
                            const async::AbortSignal& abort, std::function<void()> release) {
  auto state = std::make_shared<ApiBody::State>();
  state->response = std::move(response);
  state->url = std::move(url);
  state->maxAnswer = maxAnswer;
  state->release = std::move(release);
  state->api = _alive;
  state->signal = abort;
  // The state owns the link and the link owns this callback, so a strong reference here would be a
  // cycle that keeps the state alive.
  std::weak_ptr<ApiBody::State> weak = state;
  // Runs at once when the signal has fired already.
  state->abortLink = abort.connect([weak] {
    auto s = weak.lock();
    if (!s || s->released) return;
    // Set before the read switch fires, so that the woken next() reports an abort and not a
    // cancel.
    s->aborted = true;
    s->finish();
    s->response.abandon();
    s->readSwitch.abort();
  });
  return ApiBody(std::move(state));
}

// ---- The sending step -----------------------------------------------------------------------------

async::GObjectPtr<SoupMessage> Api::_message(std::string_view method, const std::string& url,
                                             const HeaderList& headers) {
  SoupMessage* raw = soup_message_new(std::string(method).c_str(), url.c_str());
  // libsoup returns null for a URL it cannot parse. _get and _send do not translate this
  // exception, so it reaches their caller as it is.
  if (raw == nullptr) throw std::invalid_argument("malformed request URL");
  auto message = async::adoptGObject(raw);
  SoupMessageHeaders* h = soup_message_get_request_headers(raw);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  return message;
}

async::Task<ApiResponse> Api::_headers(BuildRequest buildRequest, HeadersOptions options) {
  async::AbortTrigger requestSwitch;
  async::AbortTrigger deadlineSwitch;
  std::vector<async::AbortSignal> signals{requestSwitch.signal(), deadlineSwitch.signal()};
  if (options.abortTrigger) signals.push_back(options.abortTrigger->signal());
  if (options.abortSignal) signals.push_back(*options.abortSignal);
  // Joins the request's own switch, the deadline and the caller's optional trigger and signal. The
  // body gets the same signal later, so the caller can still abort while it is being read; the
  // deadline is stopped by then and limits only the wait for the headers.
  async::AbortSignal combined = async::AbortSignal::any(std::move(signals));

  async::GObjectPtr<SoupMessage> message = buildRequest(combined);
  keepCredentialHome(message.get());
  std::string method = soup_message_get_method(message.get());
  char* uriText = g_uri_to_string(soup_message_get_uri(message.get()));
  std::string url = uriText ? uriText : "";
  g_free(uriText);

  // Counts the request as running until it ends, also when its task is dropped before the headers
  // come; once they came, the body holds the count instead.
  struct Running {
    std::shared_ptr<RequestSet> requests;
    async::AbortTrigger requestSwitch;
    bool held = true;
    ~Running() { end(); }
    void end() {
      // The exchange makes a second call harmless: the failure paths call end() themselves, and
      // the destructor calls it again.
      if (std::exchange(held, false)) requests->remove(requestSwitch);
    }
  } running{_requests, requestSwitch};
  // Added only once the guard exists, so an exception from here on cannot leave the switch in the
  // set. If building the message throws, nothing was added yet.
  _requests->add(requestSwitch);
  SoupSession* session = options.client ? options.client : _client.get();
  // Destroying the client aborts this request, whose failure then arrives after the client is gone:
  // the failure path reaches the session through this frame's own reference.
  std::shared_ptr<ApiSession> apiSession = _session;

  // The timer lives in this frame: destroying the request cancels it.
  bool deadlinePassed = false;
  async::Timer deadline(_clock);
  if (options.headerDeadline) {
    // An explicit timeout wins. Otherwise a GET gets the read limit and any other method the write
    // limit.
    Millis limit = options.timeout ? *options.timeout : (method == "GET" ? kReadTimeout : kWriteTimeout);
    deadline.start(limit, [&deadlinePassed, deadlineSwitch]() mutable {
      deadlinePassed = true;
      deadlineSwitch.abort();
    });
  }

  async::HttpResponse response;
  try {
    response = co_await async::send(session, message.get(), combined);
  } catch (const async::AbortedError&) {
    deadline.stop();
    running.end();
    // A deadline and a caller's abort both arrive as AbortedError, and the flag set by the timer
    // tells them apart. The deadline becomes an ApiException with timedOut set, while the other is
    // thrown on unchanged.
    if (deadlinePassed) {
      if (apiSession->onNetworkResult) apiSession->onNetworkResult(false, true);
      throw ApiException::deadlinePassed();
    }
    if (apiSession->onNetworkResult) apiSession->onNetworkResult(false, false);
    throw;
  } catch (const async::TransportError&) {
    deadline.stop();
    running.end();
    if (apiSession->onTransportFailure) apiSession->onTransportFailure();
    if (apiSession->onNetworkResult) apiSession->onNetworkResult(false, false);
    throw;
  }
  deadline.stop();
  if (deadlinePassed) {
    // The headers and the deadline came in the same turn: the deadline won.
    running.end();
    if (_session->onNetworkResult) _session->onNetworkResult(false, true);
    throw ApiException::deadlinePassed();
  }

  int status = static_cast<int>(response.status);
  _httpResult(status, options.abortTrigger);
  ApiResponse out;
  out.status = status;
  out.url = url;
  out.message = response.message;
  out.headers = response.headers;
  // The body's release callback takes over the removal from the set. If this stayed true, the
  // destructor of `running` would remove the switch on return, while the body is still to be read.
  running.held = false;
  out.body = _bodyWithAbort(std::move(response), url, options.maxAnswer, combined,
                            [requests = running.requests, requestSwitch] { requests->remove(requestSwitch); });
  co_return out;
}

// ---- Reading answers ------------------------------------------------------------------------------

bool Api::_rejectedBeforeWrite(const ApiResponse& response, const Json& answer,
                               std::string_view text) {
  // 521 and 522 are enough by themselves. A 503 needs the further proof below, and any other
  // status counts as possibly carried out. `answer` has to be a JSON object, which _answerOf
  // ensures.
  switch (response.status) {
    case 521:
    case 522:
      return true;
    case 503:
      break;
    default:
      return false;
  }
  std::optional<std::string> retryAfter = response.header("retry-after");
  if (!retryAfter || retryAfter->empty()) return false;
  std::optional<std::string> error = kit::asString(answer.value("error", Json()));
  if (error && (*error == kBotMoving || *error == kRegionClosed)) return true;
  // The list form joins repeated Cache-Control headers with commas, so listsNoStore sees the parts
  // of all of them.
  const char* cacheControl =
      response.headers ? soup_message_headers_get_list(response.headers.get(), "cache-control") : nullptr;
  if (cacheControl == nullptr || !listsNoStore(cacheControl)) return false;
  // The maintenance answer is accepted in two shapes: the bare text as the whole body, or an
  // object with "ok" false, "error_code" 503 and the text as "description".
  if (text == kMaintenance) return true;
  const Json* ok = kit::member(answer, "ok");
  return ok != nullptr && ok->is_boolean() && !ok->get<bool>() &&
         kit::asInt(answer.value("error_code", Json())) == 503 &&
         kit::asString(answer.value("description", Json())) == std::string(kMaintenance);
}

bool Api::_isApiError(std::string_view bodyText) {
  // Broken UTF-8 is refused here, while _answerOf repairs it before parsing.
  if (!kit::isValidUtf8(bodyText)) return false;
  std::optional<Json> answer = kit::parseJsonObject(bodyText);
  return answer && kit::isString(answer->value("error", Json()));
}

// Holds a reference across the wait, so the response must outlive this task. _get and _send keep
// it in their own frames.
async::Task<Json> Api::_read(ApiResponse& response, bool notifyUnauthorized) {
  std::string text = co_await response.body.readAll();
  co_return _answerOf(response, text, notifyUnauthorized);
}

Json Api::_answerOf(const ApiResponse& response, std::string_view text, bool notifyUnauthorized) {
  int status = response.status;
  // A body that is no JSON object becomes an empty one. A 200 with an HTML page thus returns {},
  // and a 502 with one still reaches the error below, with the general text.
  Json answer = kit::parseJsonObject(kit::sanitizeUtf8(text)).value_or(Json::object());
  // Runs before the throw, so the hook has finished when the caller sees the 401. A client with
  // tickets does not report it.
  if (notifyUnauthorized && status == 401 && !tickets && _session->onUnauthorized) {
    _session->onUnauthorized();
  }
  if (status < 400) return answer;
  std::optional<std::string> error = kit::asString(answer.value("error", Json()));
  ApiException failure(status, error ? *error : trf("Máy chủ báo lỗi {code}.", {{"code", status}}));
  failure.code = kit::stringOr(answer, "code");
  failure.home = kit::stringOr(answer, "home");
  failure.retryAfter = response.header("retry-after");
  // Reads `answer`, so it has to come before the move in the next line.
  failure.rejectedBeforeWrite = _rejectedBeforeWrite(response, answer, text);
  failure.body = std::move(answer);
  throw failure;
}

// ---- Read and write requests ----------------------------------------------------------------------

async::Task<Json> Api::_get(std::string path, GetOptions options) {
  HeaderList auth = co_await _pass();
  std::string url = _u(path, options.query);
  // A 401 from this path reaches only the caller, as an exception, and does not fire
  // onUnauthorized.
  bool notify = path != "/api/v1/me";
  // Braced temporaries stay out of co_await expressions (g++ 12 may destroy them twice).
  BuildRequest build = [&](const async::AbortSignal&) { return _message("GET", url, auth); };
  HeadersOptions sending;
  sending.abortTrigger = options.abortTrigger;
  sending.timeout = options.timeout;
  sending.maxAnswer = options.maxAnswer;
  try {
    ApiResponse response = co_await _headers(std::move(build), std::move(sending));
    // Awaited inside the try block, so that a failure while the body is read is translated like
    // one before the headers.
    co_return co_await _read(response, notify);
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

async::Task<Json> Api::_get(std::string path) { return _get(std::move(path), GetOptions()); }

async::Task<Json> Api::_sendJson(std::string method, std::string path, std::optional<Json> body,
                                 size_t maxAnswer) {
  SendOptions options;
  options.body = std::move(body);
  options.maxAnswer = maxAnswer;
  return _send(std::move(method), std::move(path), std::move(options));
}

async::Task<Json> Api::_send(std::string method, std::string path, SendOptions options) {
  // The guard stops the write by throwing. It is asked again after the wait for the credentials,
  // because what it checks may have changed meanwhile.
  if (options.guard) options.guard();
  HeaderList auth = co_await _passBeforeWrite();
  if (options.guard) options.guard();
  HeaderList headers{{"X-PLIMOChat-Client", "desktop"}};
  headers.insert(headers.end(), auth.begin(), auth.end());
  std::string url = _u(path, options.query);
  std::string body = options.body ? kit::dumpJson(*options.body) : std::string();
  BuildRequest build = [&](const async::AbortSignal&) {
    auto message = _message(method, url, headers);
    // g_bytes_new copies the text, so the message does not depend on the string in this frame.
    async::BytesPtr bytes = async::BytesPtr::adopt(g_bytes_new(body.data(), body.size()));
    // Sets "Content-Type" too, also for an empty body.
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
    return message;
  };
  HeadersOptions sending;
  sending.abortTrigger = options.abortTrigger;
  sending.timeout = options.timeout;
  sending.maxAnswer = options.maxAnswer;
  try {
    ApiResponse response = co_await _headers(std::move(build), std::move(sending));
    co_return co_await _read(response, options.notifyUnauthorized);
  } catch (const async::TransportError&) {
    // rejectedBeforeWrite stays false, as the server may have carried out the write before the
    // connection broke. An ApiException, such as a passed deadline, is not caught here and keeps
    // its fields.
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

}  // namespace plimo
