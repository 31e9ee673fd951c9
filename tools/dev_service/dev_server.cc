/*
 * Runs the HTTP and WebSocket service on libsoup and ties its parts together. The constructor
 * wires model events to the sockets, installs the bots, may seed the demo and registers the
 * routes; listen() then opens the port and fills in the origin. A request goes through onHttp to
 * _handle, which answers control paths at once and gives others to an Exchange, with a route
 * callback and perhaps a rule. An accepted socket handshake continues in onSocket. Callbacks that
 * may run late check the shared _alive flag before touching the server.
 */
#include "tools/dev_service/dev_server.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/demo_seed.h"
#include "tools/dev_service/echo_bot.h"
#include "tools/dev_service/voice_bot.h"
#include "tools/dev_service/exchange.h"
#include "tools/dev_service/faults.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/routes.h"

namespace plimo::dev {
namespace {

// The second argument counts bytes and not characters of the result.
std::string orRandom(const std::string& value, size_t bytes) { return value.empty() ? randomHex(bytes) : value; }

// Returns whether the path could be split into decoded segments. The other fields are filled
// either way, so an unreadable request can still be logged and matched against rules.
bool readRequest(SoupServerMessage* message, Request& request) {
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.rawPath = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "/";
  if (request.rawPath.empty()) request.rawPath = "/";
  request.rawQuery = g_uri_get_query(uri) != nullptr ? g_uri_get_query(uri) : "";
  if (!request.rawQuery.empty()) {
    // The decoded form is a hash table, so a name repeated in the query ("a=1&a=2") leaves one
    // value. The table owns its texts; they are copied into the request before it is released.
    GHashTable* form = soup_form_decode(request.rawQuery.c_str());
    GHashTableIter iter;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&iter, form);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      request.query[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(form);
  }
  SoupMessageHeadersIter iter;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  // An empty body may come with a null data pointer, which must not reach assign.
  request.body.assign(data != nullptr ? data : "", size);
  g_bytes_unref(body);
  return decodeSegments(request.rawPath, request.segments);
}

void writeNow(SoupServerMessage* message, const Reply& reply) {
  soup_server_message_set_status(message, reply.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // libsoup sends the body after this function has returned, when the reply may be gone, so it has
  // to take its own copy.
  soup_server_message_set_response(message, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                   reply.body.size());
}

}  // namespace

DevServer::DevServer(ServiceConfig config)
    : _config(std::move(config)),
      _model(orRandom(_config.epoch, 6)),
      _tickets(orRandom(_config.ticketSecret, 32)),
      _auth(_model, _tickets, _config.originName),
      _sockets(_log, _settings),
      _services{_config, _settings, _model, _tickets, _auth, _sockets, _log, _rules, _holds, "", ""} {
  _model.observeEvents([this](int64_t account, const Json& frame) { _sockets.sendText(account, dumpJson(frame)); });
  // Both bots hand their work to _post, so it is queued and is dropped if the server is destroyed
  // first.
  installEchoBot(_model, [this](std::function<void()> work) { _post(std::move(work)); });
  installVoiceBot(_services, [this](std::function<void()> work) { _post(std::move(work)); });
  // A new message's frame carries the receiver's unread count and what the others have seen, as the
  // chat list row does (a bot's answer tells that it took in the text it answers).
  _model.setMessageFrameExtras([this](Json& frame, int64_t member, const Message& message) {
    const Chat* chat = _model.chat(message.chat);
    // Without the chat there is nothing to count, and the frame goes out without the two extra
    // fields.
    if (chat == nullptr) return;
    const Json reads = readStateJson(_services, *chat, member);
    frame["unread"] = reads["unread"];
    frame["bot_read_id"] = reads["bot_read_id"];
  });
  if (_config.demo) {
    DemoSeed seed = seedDemo(_model, _config.demoToken, _config.demoPins);
    _services.demoToken = seed.token;
    _demoUsername = seed.username;
    _demoPassword = seed.password;
  }
  _addRoutes();
}

// The flag is cleared before disconnecting, because closing connections can still fire "finished"
// handlers, and these would write to the log. _server is null if listen() was never called.
DevServer::~DevServer() {
  *_alive = false;
  if (_server != nullptr) {
    soup_server_disconnect(_server);
    g_object_unref(_server);
  }
}

// _api serves clients and _control serves the control prefix; features that tests also steer
// register on both. Handlers keep using _services, whose origin is still empty at this point and
// is set by listen().
void DevServer::_addRoutes() {
  addAccountRoutes(_api, _services);
  addSearchRoutes(_api, _services);
  addShareLinkRoutes(_api, _control, _services);
  addConsentRoutes(_api, _services);
  addPinRoutes(_api, _control, _services);
  addFolderRoutes(_api, _services);
  addMediaRoutes(_api, _services);
  addUploadRoutes(_api, _control, _services);
  addStorageRoutes(_api, _control, _services);
  addCallRoutes(_api, _services);
  addPeopleRoutes(_api, _services);
  addGroupRoutes(_api, _services);
  addChatRoutes(_api, _services);
  addMessageRoutes(_api, _services);
  addProfileRoutes(_api, _services);
  addAvatarRoutes(_api, _services);
  addQuickRoutes(_api, _services);
  addSocketRoutes(_api, _services);
  addControlRoutes(_control, _services);
  addRoomKeyRoutes(_control, _services);
  addCallRoomControls(_control, _services);
  addForwardRoutes(_control, _services);
  addTypingRelay(_services);
}

// Queues work with no delay. The queued callback holds a weak reference, so waiting work does not
// prolong the flag's life, and it runs only if the flag still exists and is true.
void DevServer::_post(std::function<void()> work) {
  std::weak_ptr<bool> alive = _alive;
  runAfter(0, [alive, work = std::move(work)] {
    if (auto live = alive.lock(); live && *live) work();
  });
}

std::string DevServer::listen() {
  // Raw paths: the log must show the percent-encoding the client sent, and an encoded "/" must
  // stay inside its path segment.
  _server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, "server-header", "plimo-dev-service", nullptr));
  // A null path makes this the default handler for paths without one of their own.
  soup_server_add_handler(_server, nullptr, onHttp, this, nullptr);
  // The socket path needs a plain handler too: libsoup runs it first, and goes on to the WebSocket
  // handler only if no status was set. This is how a route or a rule can refuse a handshake.
  soup_server_add_handler(_server, kSocketPath, onHttp, this, nullptr);
  // libsoup expects the protocol list to end with a null pointer.
  const char* protocols[] = {"plimochat", nullptr};
  soup_server_add_websocket_handler(_server, kSocketPath, nullptr, const_cast<char**>(protocols), onSocket, this,
                                    nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is why the real one is read back below
  // instead of using the configured number.
  if (!soup_server_listen_local(_server, _config.port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    // The message is copied before the GError that owns it is freed.
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(_config.port) + ": " + why);
  }
  GSList* uris = soup_server_get_uris(_server);
  int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  // The caller owns both the list and its URIs, so the port has to be read before this.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) throw std::runtime_error("the server reports no port");
  _services.origin = "http://127.0.0.1:" + std::to_string(port);
  _auth.setSelfOrigin(_services.origin);
  return _services.origin;
}

// Called from C code, which a C++ exception must not pass through, so whatever std::exception a
// request raises ends here as a 500.
void DevServer::onHttp(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
  try {
    static_cast<DevServer*>(self)->_handle(message);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plimo_dev_service: request failed: %s\n", error.what());
    writeNow(message, Reply::error(500, "Lỗi máy chủ.", "internal"));
  }
}

void DevServer::_handle(SoupServerMessage* message) {
  Request request;
  bool readable = readRequest(message, request);
  if (_config.verbose) std::fprintf(stderr, "plimo_dev_service: %s %s\n", request.method.c_str(), request.target().c_str());
  // Control requests skip the log, the rules and the faults. A rule with path "*" that drops
  // everything can therefore still be removed through the control routes.
  if (request.rawPath.rfind(kControlPrefix, 0) == 0) {
    writeNow(message, readable ? _control.dispatch(request) : Reply::error(400, "bad path", "bad_request"));
    return;
  }
  bool socket = request.rawPath == kSocketPath;
  // Logged before a rule or route acts, so requests that are later held or dropped have an entry
  // as well. The number ties the later outcome to it.
  int64_t seq = socket ? _log.addHandshake(request, socketProtocols(request)) : _log.addRequest(request);
  // The watchers are connected before the exchange starts, so that a message finishing early is
  // not missed.
  if (socket) {
    _watchRefusal(message, seq);
  } else {
    _watchEnd(message, seq);
  }
  // Runs when the exchange asks for the route's answer. The order matters: an unreadable path has
  // no usable segments to dispatch, and a moved chat must give 421 before the routes look for it
  // here and answer 404.
  auto route = [this, readable](Request& r) {
    if (!readable) return Reply::error(400, "Yêu cầu không hợp lệ.", "bad_request");
    if (std::optional<Reply> moved = movedAway(_services, r)) return *moved;
    return _api.dispatch(r);
  };
  // An explicit rule wins; a fault is drawn only when none matched, so a matched request does not
  // use up a draw.
  auto rule = _rules.take(request.method, request.rawPath);
  if (!rule) rule = faultsOf(_services).draw(request.method, request.rawPath);
  // The request is moved away here, so the logging and the rule lookup that read it must come
  // earlier.
  auto exchange = std::make_shared<Exchange>(message, std::move(request), seq, socket, _log, _holds, route);
  exchange->start(std::move(rule));
}

// An accepted handshake is logged by onSocket (its message never finishes: the connection is
// taken over); any other outcome, whoever set it (a route, a rule or libsoup's own handshake
// check), is logged when the message finishes.
void DevServer::_watchRefusal(SoupServerMessage* message, int64_t seq) {
  struct Watch {
    std::weak_ptr<bool> alive;
    RequestLog* log;
    int64_t seq;
  };
  // The signal connection owns the Watch and deletes it through the destroy callback when the
  // connection goes away, even if "finished" never fires.
  g_signal_connect_data(
      message, "finished",
      G_CALLBACK(+[](SoupServerMessage* finished, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (auto live = watch->alive.lock(); live && *live) {
          watch->log->setHandshakeOutcome(watch->seq, soup_server_message_get_status(finished), false, 0);
        }
      }),
      new Watch{_alive, &_log, seq}, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
      G_CONNECT_DEFAULT);
}

// Logs whether an answer went out whole or was cut off: a client that drops a body it no longer
// wants shows as "cut".
void DevServer::_watchEnd(SoupServerMessage* message, int64_t seq) {
  struct Watch {
    std::weak_ptr<bool> alive;
    RequestLog* log;
    int64_t seq;
    bool written = false;
  };
  // Both signal handlers share this object, but just the "finished" connection has a destroy
  // callback. Giving one to "wrote-body" too would delete it twice.
  auto* watch = new Watch{_alive, &_log, seq};
  g_signal_connect(message, "wrote-body", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                     static_cast<Watch*>(data)->written = true;
                   }),
                   watch);
  g_signal_connect_data(
      message, "finished",
      G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        // If a client leaves halfway through a download, "finished" comes without "wrote-body", so
        // written is still false and the entry is marked as cut.
        if (auto live = watch->alive.lock(); live && *live) watch->log->setEnded(watch->seq, watch->written);
      }),
      watch, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_DEFAULT);
}

void DevServer::onSocket(SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* connection,
                         gpointer self) {
  auto* server = static_cast<DevServer*>(self);
  try {
    // The account and log number come from the message, where the exchange that admitted the
    // handshake left them; this callback has no Request of its own.
    int64_t account = Exchange::upgradeAccount(message);
    // Recorded before the welcome, so a failure while greeting still leaves the handshake logged
    // as accepted with 101.
    server->_log.setHandshakeOutcome(Exchange::handshakeSeq(message), 101, true, account);
    welcomeSocket(server->_services, connection, account);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plimo_dev_service: socket setup failed: %s\n", error.what());
    // The upgrade is already done and an HTTP error can no longer be sent, so the failure is
    // reported with a WebSocket close code.
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
  }
}

}  // namespace plimo::dev
