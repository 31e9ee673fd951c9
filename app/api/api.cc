// Api: construction, identifiers, authorisation and other origins. The sending step and the reading
// of answers are in api_request.cc.

#include "app/api/api.h"

#include <algorithm>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/api/api_internal.h"
#include "app/api/live_socket.h"
#include "app/api/upload_client.h"
#include "app/kit/random.h"
#include "app/records/chat_id.h"

namespace plimo {
namespace {

async::GObjectPtr<SoupSession> newClient() {
  // No libsoup I/O time-out: the header deadlines are ours, and a body may stream for minutes.
  return async::adoptGObject(soup_session_new_with_options("timeout", 0, "max-conns-per-host", 6,
                                                           "max-conns", 32, nullptr));
}

}  // namespace

Api::Api(async::Clock& clock, Options options)
    : _session(options.session ? std::move(options.session) : std::make_shared<ApiSession>()),
      origin(options.origin ? std::move(*options.origin) : throw std::invalid_argument("Api: no origin")),
      tickets(std::move(options.tickets)),
      _clock(clock),
      _client(options.client ? std::move(options.client) : newClient()),
      _requests(std::make_shared<RequestSet>()),
      _alive(std::make_shared<Api*>(this)) {}

Api::~Api() { *_alive = nullptr; }

SoupSession* Api::uploadClient() {
  if (!_uploadClient) _uploadClient = createUploadClient();
  return _uploadClient.get();
}

// ---- Requests -------------------------------------------------------------------------------------

void Api::abortRequests() {
  std::vector<async::AbortTrigger> switches = std::exchange(_requests->switches, {});
  for (auto& s : switches) {
    if (!s.aborted()) s.abort();
  }
}

size_t Api::runningRequests() const { return _requests->switches.size(); }

void Api::keep(async::Task<void> task) {
  std::erase_if(_kept, [](const async::Task<void>& t) { return t.done(); });
  _kept.push_back(std::move(task));
}

async::Task<std::string> Api::webVersion(std::optional<async::AbortTrigger> abortTrigger) {
  // Braced temporaries stay out of co_await expressions (g++ 12 may destroy them twice).
  GetOptions options;
  options.abortTrigger = std::move(abortTrigger);
  Json answer = co_await _get("/api/v1/version", std::move(options));
  co_return kit::stringOr(answer, "version");
}

std::string Api::_u(std::string_view path, const Query& query,
                    std::optional<std::string_view> scheme) const {
  std::string url(scheme ? *scheme : std::string_view(origin.scheme));
  url += "://";
  if (origin.host.find(':') != std::string::npos) {
    url += "[" + origin.host + "]";
  } else {
    url += origin.host;
  }
  if (origin.port != -1) url += ":" + std::to_string(origin.port);
  url += path;
  char sep = '?';
  for (const auto& [key, value] : query) {
    url += sep;
    url += kit::encodeQueryValue(key);
    url += '=';
    url += kit::encodeQueryValue(value);
    sep = '&';
  }
  return url;
}

async::Task<HeaderList> Api::_pass() {
  if (!tickets) {
    if (_session->token.empty()) co_return HeaderList{};
    co_return HeaderList{{"Authorization", "Bearer " + _session->token}};
  }
  // The box outlives this call even if this client is dropped meanwhile.
  std::shared_ptr<TicketBox> box = tickets;
  std::string ticket = co_await box->fresh();
  co_return HeaderList{{"Authorization", "Bearer " + ticket}};
}

async::Task<HeaderList> Api::_passBeforeWrite() {
  try {
    co_return co_await _pass();
  } catch (const ApiException& e) {
    if (!isGatewayStatus(e.status)) throw;
    ApiException marked = e;
    marked.rejectedBeforeWrite = true;
    throw marked;
  }
}

void Api::_httpResult(int status, const std::optional<async::AbortTrigger>& abortTrigger) {
  bool success = status >= 200 && status <= 399;
  bool degraded = status == 502 || (status >= 520 && status <= 527);
  std::optional<async::AbortTrigger> previous = std::exchange(_session->currentAbortTrigger, abortTrigger);
  std::string previousOrigin = std::exchange(_session->currentOrigin, origin.toString());
  auto restore = [&] {
    _session->currentAbortTrigger = std::move(previous);
    _session->currentOrigin = std::move(previousOrigin);
  };
  try {
    if (_session->onNetworkResult) _session->onNetworkResult(success, degraded);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- Identifiers ----------------------------------------------------------------------------------

bool Api::isPerson(int64_t chatId) const {
  return chatId != _session->ownId && _session->people.contains(chatId);
}

std::string Api::chatPath(int64_t chatId) const {
  if (isPerson(chatId)) return "/api/v1/people/" + std::to_string(chatId);
  if (isGroupChat(chatId)) {
    // Written as -(id + base) so that the lowest int64 cannot overflow.
    return "/api/v1/groups/" + std::to_string(-(chatId + kGroupChatBase));
  }
  return "/api/v1/chats/" + std::to_string(chatId);
}

std::string Api::capsFor() { return "people,callsmic,groupcall"; }

const std::string& Api::caps() {
  static const std::string value = capsFor();
  return value;
}

std::vector<std::string> Api::pushCapsFor(std::string_view caps, std::string_view platform) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= caps.size()) {
    size_t comma = caps.find(',', start);
    if (comma == std::string_view::npos) comma = caps.size();
    std::string word(caps.substr(start, comma - start));
    if (!(platform == "android" && word == "groupcall")) out.push_back(std::move(word));
    start = comma + 1;
  }
  return out;
}

const std::string& Api::deviceId() {
  static const std::string value = kit::randomHex(16);
  return value;
}

std::string Api::newClientId() { return deviceId() + "_" + kit::randomHex(16); }

std::string Api::wireClientId(std::string clientId) {
  std::replace(clientId.begin(), clientId.end(), ':', '_');
  return clientId;
}

// ---- Other origins --------------------------------------------------------------------------------

async::Task<Ticket> Api::ticketFor(std::string url) {
  Json body = Json::object();
  body["url"] = std::move(url);
  // A home server that sends the headers and then stalls the body would hold the shared fetch, and
  // with it every request to that origin: the whole request has a deadline, not only its headers.
  // It is as long as the header deadline of a write, which it must never cut short.
  async::AbortTrigger deadline;
  bool deadlinePassed = false;
  async::Timer deadlineTimer(_clock);
  deadlineTimer.start(kWriteTimeout, [&deadlineTimer, &deadlinePassed, deadline] {
    // Once more for the same instant: a request still waiting for its headers meets its header
    // deadline now too, and that one goes first and reports the request as it always did.
    deadlineTimer.start(Millis(0), [&deadlinePassed, deadline]() mutable {
      deadlinePassed = true;
      deadline.abort();
    });
  });
  SendOptions options;
  options.body = std::move(body);
  options.abortTrigger = deadline;
  Json answer;
  try {
    answer = co_await _send("POST", "/api/v1/ticket", std::move(options));
  } catch (const ApiException&) {
    if (deadlinePassed) throw ApiException::deadlinePassed();
    throw;
  }
  deadlineTimer.stop();
  std::optional<std::string> ticket = kit::asString(answer.value("ticket", Json()));
  if (!ticket) throw FormatError("ticket: expected text");
  std::optional<double> expires = kit::asNumber(answer.value("expires_at", Json()));
  if (!expires) throw FormatError("expires_at: expected number");
  double ms = std::round(*expires * 1000.0);
  // Range-checked before the conversion: an absurd expiry must not be undefined behaviour.
  if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) throw FormatError("expires_at: out of range");
  co_return Ticket{std::move(*ticket), static_cast<int64_t>(ms)};
}

namespace {

async::Task<Ticket> fetchTicket(std::weak_ptr<Api*> home, std::string origin) {
  auto alive = home.lock();
  if (!alive || *alive == nullptr) throw ApiException::noConnection();
  co_return co_await (*alive)->ticketFor(std::move(origin));
}

}  // namespace

std::unique_ptr<Api> Api::at(std::string_view originText) {
  std::optional<kit::Origin> parsed = kit::parseOrigin(originText);
  if (!parsed) throw std::invalid_argument("not a server origin");
  std::weak_ptr<Api*> home = _alive;
  auto box = std::make_shared<TicketBox>(
      [home, text = std::string(originText)] { return fetchTicket(home, text); }, _clock);
  Options options;
  options.origin = std::move(*parsed);
  options.session = _session;
  options.tickets = std::move(box);
  return std::make_unique<Api>(_clock, std::move(options));
}

// ---- Live socket ----------------------------------------------------------------------------------

std::string Api::socketUrl() const {
  return _u("/api/v1/ws", {{"caps", caps()}}, origin.webSocketScheme());
}

HeaderList Api::socketHeaders() const {
  if (tickets || _session->token.empty()) return {};
  return {{"Authorization", "Bearer " + _session->token}};
}

async::Task<std::vector<std::string>> Api::socketProtocols() {
  if (!tickets) co_return std::vector<std::string>{};
  std::shared_ptr<TicketBox> box = tickets;
  std::string ticket = co_await box->fresh();
  co_return std::vector<std::string>{"plimochat", "ticket." + ticket};
}

SocketEndpoint Api::socketEndpoint() {
  SocketEndpoint endpoint{
      .clock = _clock,
      .url = [this] { return socketUrl(); },
      .headers = [this] { return socketHeaders(); },
      .protocols = [this] { return socketProtocols(); },
      .connect = [](const std::string& url, const std::vector<std::string>& protocols,
                    const HeaderList& headers) { return connectSocket(url, protocols, headers); },
      .rooms = &_rooms,
  };
  // Only the home origin's refusal ends the session; another origin retries with a fresh ticket.
  if (!tickets) {
    endpoint.onUnauthorized = [session = _session] {
      if (session->onUnauthorized) session->onUnauthorized();
    };
  }
  return endpoint;
}

}  // namespace plimo
