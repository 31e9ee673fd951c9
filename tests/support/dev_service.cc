/*
 * Runs the service double as a child process and drives it over blocking HTTP. The constructor
 * makes a private main context and a libsoup session bound to it, then starts the process and
 * learns its origin; call() needs all three. Test-facing methods build a small JSON body and pass
 * it to control(), which sends it through call(), turns a non-2xx answer into an exception and
 * returns the parsed reply for unpacking into plain structs. The rule helpers fill in a Rule and
 * end in addRule(). Of the service's own state, just the origin and the demo token are kept here;
 * the rest is fetched anew on each call.
 */
#include "tests/support/dev_service.h"

#include "tests/support/listening_process.h"

#include <gio/gio.h>
#include <strings.h>

#include <random>
#include <stdexcept>

namespace plimo::testing {
namespace {

// The client's capability text, as every live socket URL carries it.
constexpr const char* kCaps = "people%2Ccallsmic%2Cgroupcall";

// Builds 64 hexadecimal digits, one per draw; "% 16" keeps the index inside the 16-character digit
// table.
std::string freshSecret() {
  std::random_device device;
  std::string secret;
  static const char* kDigits = "0123456789abcdef";
  for (int i = 0; i < 64; ++i) secret.push_back(kDigits[device() % 16]);
  return secret;
}

// Expects an array of [name, value] arrays, the shape Rule::toJson() also writes. Order and
// repeated names are kept; a pair that is too short makes at() throw.
HeaderList readHeaderList(const nlohmann::json& list) {
  HeaderList headers;
  for (const auto& pair : list) headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return headers;
}

// Holds a private context as the thread default for one scope: the session's I/O then never
// touches the test's own loop.
class ContextScope {
 public:
  // GLib keeps thread-default contexts as a stack and a pop must name the one on top, so scopes
  // have to end in the reverse order of their creation.
  explicit ContextScope(GMainContext* context) : _context(context) { g_main_context_push_thread_default(context); }
  ~ContextScope() { g_main_context_pop_thread_default(_context); }

 private:
  GMainContext* _context;
};

}  // namespace

// The sizes are compared first because strncasecmp looks at no more than name.size() characters:
// without that check "Retry" would match "Retry-After". It also bounds the read, as a string_view
// need not end in a null character.
std::optional<std::string> headerIn(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

// The final false turns parse exceptions off, so an empty or malformed body gives a discarded
// value. Calling at() on such a value still throws.
nlohmann::json LoggedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }
nlohmann::json Answer::json() const { return nlohmann::json::parse(body, nullptr, false); }

// Plain fields are always written, while optional ones are left out when unset, so an unset body
// differs from an empty one on the wire.
nlohmann::json Rule::toJson() const {
  nlohmann::json json{{"method", method}, {"path", path}, {"times", times},
                      {"hold", hold}, {"delay_ms", delayMs}, {"drop", drop},
                      {"drop_answer", dropAnswer}, {"answer_delay_ms", answerDelayMs}};
  if (status) json["status"] = *status;
  nlohmann::json list = nlohmann::json::array();
  // The list is already an array, so each braced pair is appended as a two-element array such as
  // ["Retry-After", "5"]. Unlike an object, this keeps the order and repeated names.
  for (const auto& [name, value] : headers) list.push_back({name, value});
  json["headers"] = list;
  if (body) json["body"] = *body;
  if (bodyText) json["body_text"] = *bodyText;
  // JSON strings must be valid UTF-8 and dump() throws on anything else, so arbitrary bytes travel
  // as base64. GLib allocates the encoded text, hence the g_free after copying it.
  if (bodyBytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bodyBytes->data()), bodyBytes->size());
    json["body_base64"] = std::string(encoded);
    g_free(encoded);
  }
  if (contentType) json["content_type"] = *contentType;
  if (stream) {
    json["stream"] = {{"chunks", stream->chunks}, {"parts", stream->parts},
                      {"pause_ms", stream->pauseMs}, {"hold_end", stream->holdEnd},
                      {"drop_end", stream->dropEnd}};
  }
  return json;
}

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(Options options) : _options(std::move(options)) {
  // The generated secret is stored back into the options, so that _start() and peerOptions() both
  // use the same one.
  if (_options.ticketSecret.empty()) _options.ticketSecret = freshSecret();
  _context = g_main_context_new();
  {
    ContextScope scope(_context);
    // The session ties itself to the thread-default context at creation, so it has to be made
    // inside the scope. Both timeouts are in seconds: a call whose connection stays silent for 30
    // seconds fails instead of hanging the test forever.
    _session = soup_session_new_with_options("timeout", 30, "idle-timeout", 5, nullptr);
  }
  try {
    _start();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the session and
    // context are released by hand before the exception goes on.
    g_object_unref(_session);
    g_main_context_unref(_context);
    throw;
  }
}

DevService::~DevService() {
  // The process goes first, while the session and context still exist. The context goes last,
  // because the session's closing sources are still dispatched on it.
  endProcess(_process);
  {
    ContextScope scope(_context);
    g_object_unref(_session);
    // Let the session's closing sources run on the private context, not the test's.
    while (g_main_context_iteration(_context, FALSE)) {
    }
  }
  g_main_context_unref(_context);
}

void DevService::_start() {
  // Port 0 lets the system pick a free port, so services can run side by side; the real port is
  // known only from the origin that startListening() returns.
  std::vector<std::string> args{PLIMO_DEV_SERVICE, "--port", "0", "--exit-with-stdin", "--origin-name",
                                _options.originName, "--ticket-secret", _options.ticketSecret};
  if (_options.demo) args.push_back("--demo");
  if (!_options.demoToken.empty()) {
    args.push_back("--demo-token");
    args.push_back(_options.demoToken);
  }
  // An unset variable, an empty one and "0" all leave the flag off; any other value turns it on.
  const char* verbose = g_getenv("PLIMO_DEV_SERVICE_VERBOSE");
  if (verbose != nullptr && *verbose != '\0' && g_strcmp0(verbose, "0") != 0) args.push_back("--verbose");
  args.insert(args.end(), _options.extraArgs.begin(), _options.extraArgs.end());
  ListeningProcess started = startListening(args, [this](const std::string& text) {
    // rfind with position 0 is a prefix test, and 11 is the length of "demo token " with its
    // trailing space: "demo token abc" stores "abc". Other text is ignored, so _demoToken stays
    // empty when no such line comes.
    if (text.rfind("demo token ", 0) == 0) _demoToken = text.substr(11);
  });
  _process = started.process;
  _origin = started.origin;
}

std::string DevService::socketUrl() const {
  // Cutting the first four characters removes "http" and leaves "://" with the host and port, so
  // putting "ws" in front gives the socket scheme. The origin must therefore start with "http".
  return "ws" + _origin.substr(4) + "/api/v1/ws?caps=" + kCaps;
}

DevService::Options DevService::peerOptions(std::string originName) const {
  // Only the secret is carried over; the demo settings and extra arguments stay at their defaults.
  Options options;
  options.originName = std::move(originName);
  options.ticketSecret = _options.ticketSecret;
  return options;
}

// Sends one request and waits for the complete body. Any HTTP status is returned as an ordinary
// Answer; an exception means that the target could not be parsed or that no complete answer
// arrived.
Answer DevService::call(const std::string& method, const std::string& pathAndQuery, const nlohmann::json& body,
                        const HeaderList& headers) {
  ContextScope scope(_context);
  SoupMessage* message = soup_message_new(method.c_str(), url(pathAndQuery).c_str());
  if (message == nullptr) throw std::runtime_error("bad request target " + pathAndQuery);
  SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
  for (const auto& [name, value] : headers) soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
  // A null JSON value means no body at all, whereas an empty object is sent as "{}". The GBytes
  // holds its own copy of the text, so the string may go out of scope before sending.
  if (!body.is_null()) {
    std::string text = body.dump();
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  GBytes* bytes = soup_session_send_and_read(_session, message, nullptr, &error);
  if (bytes == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    g_object_unref(message);
    throw std::runtime_error(method + " " + pathAndQuery + " failed: " + why);
  }
  Answer answer;
  answer.status = soup_message_get_status(message);
  SoupMessageHeadersIter iter;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
  while (soup_message_headers_iter_next(&iter, &name, &value)) answer.headers.emplace_back(name, value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GBytes may return null data for an empty body, and assign() needs a valid pointer even for
  // length 0. The copy must be made before the bytes are released.
  answer.body.assign(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  g_object_unref(message);
  return answer;
}

// Accepts 200 to 299 and puts the answer's body in the exception text, so a failing test shows the
// service's own explanation. A 2xx answer that is not JSON comes back as a discarded value, on
// which the callers' at() throws.
nlohmann::json DevService::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  Answer answer = call(method, path, body);
  if (answer.status < 200 || answer.status > 299) {
    throw std::runtime_error("control " + method + " " + path + " answered " + std::to_string(answer.status) + ": " +
                             answer.body);
  }
  return answer.json();
}

DevService::Account DevService::createAccount(const std::string& username, const std::string& name,
                                              const nlohmann::json& extra) {
  // The default for extra is a null value, which is replaced by an empty object here. The
  // username, and the name when not empty, overwrite what extra holds, while a password in extra
  // wins over the default one.
  nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
  body["username"] = username;
  if (!name.empty()) body["name"] = name;
  if (!body.contains("password")) body["password"] = "secret123";
  auto answer = control("POST", "/_control/accounts", body);
  return Account{answer.at("id").get<int64_t>(), username, answer.value("token", "")};
}

DevService::Account DevService::createBot(const std::string& username, const std::string& behaviour) {
  auto answer = control("POST", "/_control/accounts", {{"username", username}, {"bot", true}, {"behaviour", behaviour}});
  // A bot's token is left empty, so this Account cannot be used to sign requests in.
  return Account{answer.at("id").get<int64_t>(), username, ""};
}

int DevService::revokeSessions(int64_t account) {
  return control("POST", "/_control/sessions/revoke", {{"account", account}}).at("revoked").get<int>();
}

int64_t DevService::addRule(const Rule& rule) {
  return control("POST", "/_control/rules", rule.toJson()).at("id").get<int64_t>();
}

// The rule keeps times at 1, as in the helpers below, so it covers a single matching request. The
// result is the rule's id, not the id release() takes; that one comes from held().
int64_t DevService::holdNext(const std::string& method, const std::string& path) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  rule.hold = true;
  return addRule(rule);
}

int64_t DevService::delayNext(const std::string& method, const std::string& path, int delayMs) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  rule.delayMs = delayMs;
  return addRule(rule);
}

int64_t DevService::failNext(const std::string& method, const std::string& path, unsigned status,
                             const HeaderList& headers, const nlohmann::json& body) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.headers = headers;
  // A null body leaves the rule without one, while an empty object is set and sent as JSON.
  if (!body.is_null()) rule.body = body;
  return addRule(rule);
}

int64_t DevService::failNextText(const std::string& method, const std::string& path, unsigned status,
                                 const std::string& body, const HeaderList& headers) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.headers = headers;
  // Set even when the text is empty, so "" asks for an explicitly empty body.
  rule.bodyText = body;
  return addRule(rule);
}

int64_t DevService::retryAfterNext(const std::string& method, const std::string& path, unsigned status,
                                   const std::string& retryAfter, const nlohmann::json& body) {
  // The value is passed on as text, so seconds, an HTTP date or a malformed value can all be
  // tried.
  return failNext(method, path, status, {{"Retry-After", retryAfter}}, body);
}

int64_t DevService::streamNext(const std::string& method, const std::string& path, std::vector<std::string> chunks,
                               int pauseMs, bool holdEnd) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  // Filled by position: chunks, parts, pauseMs, holdEnd, dropEnd. With holdEnd the body stays open
  // until release() is called for it.
  rule.stream = Rule::Stream{std::move(chunks), 0, pauseMs, holdEnd, false};
  return addRule(rule);
}

int64_t DevService::dropNext(const std::string& method, const std::string& path) {
  Rule rule;
  rule.method = method;
  rule.path = path;
  // Uses drop and not dropAnswer: the connection is cut instead of the request being carried out.
  rule.drop = true;
  return addRule(rule);
}

void DevService::clearRules() { control("DELETE", "/_control/rules"); }

std::vector<HeldRequest> DevService::held() {
  std::vector<HeldRequest> list;
  // Keep the answer alive: a range over a member of a temporary would dangle.
  nlohmann::json answer = control("GET", "/_control/held");
  for (const auto& entry : answer.at("held")) {
    // Filled by position, and several neighbours share a type, so reordering the struct's members
    // would compile and silently swap values such as method and path.
    list.push_back(HeldRequest{entry.at("id").get<int64_t>(), entry.at("method").get<std::string>(),
                               entry.at("path").get<std::string>(), entry.at("rule").get<int64_t>(),
                               entry.at("state").get<std::string>()});
  }
  return list;
}

int DevService::release(int64_t id) {
  nlohmann::json body = nlohmann::json::object();
  // Leaving the id out is what asks for everything to be released, so 0 cannot name a single
  // request.
  if (id != 0) body["id"] = id;
  return control("POST", "/_control/release", body).at("released").get<int>();
}

int DevService::releaseAt(const std::string& rawPath) {
  for (const HeldRequest& held : this->held()) {
    // The query is cut off before comparing: "/a?b=1" matches "/a". Without a "?" find() gives
    // npos and substr() keeps the whole path. Returning at once limits the release to the first
    // match.
    if (held.path.substr(0, held.path.find('?')) == rawPath) return release(held.id);
  }
  return 0;
}

std::vector<SocketInfo> DevService::sockets() {
  std::vector<SocketInfo> list;
  nlohmann::json answer = control("GET", "/_control/sockets");
  for (const auto& entry : answer.at("sockets")) {
    list.push_back(SocketInfo{entry.at("id").get<int64_t>(), entry.at("account").get<int64_t>(),
                              entry.at("protocol").get<std::string>()});
  }
  return list;
}

int DevService::closeSockets(int code, std::optional<int64_t> account, const std::string& reason) {
  nlohmann::json body{{"code", code}, {"reason", reason}};
  // Without an account the key is omitted, not sent as null; the other socket calls with an
  // optional account do the same.
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/close", body).at("closed").get<int>();
}

int DevService::dropSockets(std::optional<int64_t> account) {
  nlohmann::json body = nlohmann::json::object();
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/drop", body).at("dropped").get<int>();
}

void DevService::silentPings(bool silent) { control("POST", "/_control/settings", {{"silent_pings", silent}}); }
void DevService::helloFrames(bool on) { control("POST", "/_control/settings", {{"hello", on}}); }
void DevService::setVersion(const std::string& version) { control("POST", "/_control/settings", {{"version", version}}); }
void DevService::setTicketLifetime(int64_t ms) { control("POST", "/_control/settings", {{"ticket_ttl_ms", ms}}); }
void DevService::setRoomMediaUrl(const std::string& url) {
  control("POST", "/_control/settings", {{"room_media_url", url}});
}

// This call, pushText() and pushBinary() post to the same path and differ only in the key that
// carries the payload. Here it is a JSON value, so malformed text has to go through pushText().
int DevService::pushFrame(const nlohmann::json& frame, std::optional<int64_t> account) {
  nlohmann::json body{{"frame", frame}};
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/push", body).at("sent").get<int>();
}

int DevService::pushText(const std::string& text, std::optional<int64_t> account) {
  nlohmann::json body{{"text", text}};
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/push", body).at("sent").get<int>();
}

int DevService::pushBinary(const std::string& data, std::optional<int64_t> account) {
  // The data travels as a plain JSON string, not base64, so it must be valid UTF-8: dump() in
  // call() throws on other bytes.
  nlohmann::json body{{"binary", data}};
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/push", body).at("sent").get<int>();
}

int DevService::pushUnending(int64_t frameBytes, int64_t totalBytes, std::optional<int64_t> account) {
  nlohmann::json body{{"frame_bytes", frameBytes}, {"total_bytes", totalBytes}};
  if (account) body["account"] = *account;
  return control("POST", "/_control/sockets/unending", body).at("sent").get<int>();
}

// Reads another member of the same answer that sockets() uses. Returning by value copies it before
// the temporary answer is destroyed.
nlohmann::json DevService::unendingRuns() { return control("GET", "/_control/sockets").at("unending"); }

// The "pts" flag and an account set this apart from a plain pushFrame(). The frame returned is the
// one in the service's answer, not the argument.
nlohmann::json DevService::pushEvent(const nlohmann::json& frame, int64_t account, int ptsCount) {
  return control("POST", "/_control/sockets/push",
                 {{"frame", frame}, {"account", account}, {"pts", true}, {"pts_count", ptsCount}})
      .at("frame");
}

// Shares its path with newEpoch(); the key "skip" or "epoch" selects the operation.
nlohmann::json DevService::skipPts(int64_t account, int64_t count) {
  return control("POST", "/_control/sync", {{"account", account}, {"skip", count}});
}

nlohmann::json DevService::newEpoch(int64_t account, const std::string& epoch) {
  return control("POST", "/_control/sync", {{"account", account}, {"epoch", epoch}});
}

std::vector<LoggedRequest> DevService::requestLog() {
  std::vector<LoggedRequest> list;
  nlohmann::json answer = control("GET", "/_control/log");
  for (const auto& entry : answer.at("requests")) {
    LoggedRequest request;
    request.seq = entry.at("seq").get<int64_t>();
    request.method = entry.at("method").get<std::string>();
    request.path = entry.at("path").get<std::string>();
    request.rawPath = entry.at("raw_path").get<std::string>();
    request.query = entry.at("query").get<std::string>();
    request.headers = readHeaderList(entry.at("headers"));
    request.body = entry.at("body").get<std::string>();
    request.bodyBytes = entry.at("body_bytes").get<int64_t>();
    request.status = entry.at("status").get<int>();
    request.atMs = entry.at("at_ms").get<int64_t>();
    list.push_back(std::move(request));
  }
  return list;
}

// Both comparisons are exact and case-sensitive, without the "*" wildcard that rules allow.
// Matches keep the log's order, and moving them is fine because requestLog() returned a fresh
// list.
std::vector<LoggedRequest> DevService::requestsTo(const std::string& method, const std::string& rawPath) {
  std::vector<LoggedRequest> matching;
  for (auto& request : requestLog()) {
    if (request.method == method && request.rawPath == rawPath) matching.push_back(std::move(request));
  }
  return matching;
}

std::vector<LoggedHandshake> DevService::handshakeLog() {
  std::vector<LoggedHandshake> list;
  nlohmann::json answer = control("GET", "/_control/log/handshakes");
  for (const auto& entry : answer.at("handshakes")) {
    LoggedHandshake handshake;
    handshake.seq = entry.at("seq").get<int64_t>();
    handshake.path = entry.at("path").get<std::string>();
    handshake.headers = readHeaderList(entry.at("headers"));
    handshake.protocols = entry.at("protocols").get<std::vector<std::string>>();
    handshake.status = entry.at("status").get<int>();
    handshake.accepted = entry.at("accepted").get<bool>();
    handshake.account = entry.at("account").get<int64_t>();
    list.push_back(std::move(handshake));
  }
  return list;
}

std::vector<SocketFrame> DevService::socketFrames() {
  std::vector<SocketFrame> list;
  nlohmann::json answer = control("GET", "/_control/log/frames");
  for (const auto& entry : answer.at("frames")) {
    // Also filled by position: seq, socket and account are all int64_t, so the compiler would not
    // notice a changed order.
    list.push_back(SocketFrame{entry.at("seq").get<int64_t>(), entry.at("socket").get<int64_t>(),
                               entry.at("account").get<int64_t>(), entry.at("text").get<std::string>(),
                               entry.at("binary").get<bool>()});
  }
  return list;
}

void DevService::clearLog() { control("DELETE", "/_control/log"); }

}  // namespace plimo::testing
