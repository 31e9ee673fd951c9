/*
 * Sends HTTP requests and opens WebSockets through libsoup on a main context of its own.
 * LoopClient::start and TestSocket::begin return at once with a shared state, which the callbacks
 * fill in and then mark done. Those callbacks run only while something turns the context, as
 * spinUntil and spinFor do, so a caller that merely waits sees no progress. TestSocket::finish
 * turns an attempt into a socket whose reads take texts from the queue the signal handlers fill.
 * The state has no locks, so one thread has to do all of this.
 */
#include "tests/dev_service/loop_client.h"

#include "tests/support/loop_until.h"

namespace plimo::testing {

LoopClient::LoopClient() : _context(g_main_context_new()) {
  // Pushed before the session is made, because libsoup runs a session's work on the context that
  // is the thread's default at that time. The client has to be destroyed on the same thread, in
  // reverse order to other pushed contexts.
  g_main_context_push_thread_default(_context);
  _session = soup_session_new_with_options("timeout", 20, nullptr);
}

LoopClient::~LoopClient() {
  g_object_unref(_session);
  // Runs the callbacks that are ready after the session is released, so that they can free what
  // they hold. FALSE keeps it from blocking: it stops once nothing is ready.
  while (g_main_context_iteration(_context, FALSE)) {
  }
  g_main_context_pop_thread_default(_context);
  g_main_context_unref(_context);
}

bool LoopClient::spinUntil(const std::function<bool()>& done, int limitMs) {
  return runUntil(done, std::chrono::milliseconds(limitMs), _context);
}

void LoopClient::spinFor(int ms) { runFor(std::chrono::milliseconds(ms), _context); }

// The result may be dropped before the answer comes, since the callback holds its own share of it.
// The url has to be one that libsoup can parse.
std::shared_ptr<LoopClient::Pending> LoopClient::start(const std::string& method, const std::string& url,
                                                       const HeaderList& headers, const std::string& body,
                                                       GCancellable* cancellable) {
  auto pending = std::make_shared<Pending>();
  SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_message_get_request_headers(message), name.c_str(), value.c_str());
  }
  // An empty body sends neither a body nor the default content type.
  if (!body.empty()) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    // JSON unless the caller names the body's type.
    const std::string type = headerIn(headers, "Content-Type").value_or("application/json");
    soup_message_set_request_body_from_bytes(message, type.c_str(), bytes);
    g_bytes_unref(bytes);
  }
  struct Call {
    std::shared_ptr<Pending> pending;
    SoupMessage* message;
  };
  // Keeps the message and the shared result alive until the callback, which releases both.
  auto* call = new Call{pending, message};
  soup_session_send_and_read_async(
      _session, message, G_PRIORITY_DEFAULT, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        Pending& out = *call->pending;
        if (bytes == nullptr) {
          out.error = error->message;
          g_error_free(error);
        } else {
          gsize size = 0;
          const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          // Takes the length from libsoup, so zero bytes in the body are kept. The data pointer
          // may be null when the body is empty.
          out.body.assign(data != nullptr ? data : "", size);
          g_bytes_unref(bytes);
        }
        // Read after a failure too: a request that never got a response has status 0.
        out.status = soup_message_get_status(call->message);
        SoupMessageHeadersIter iter;
        const char* name = nullptr;
        const char* value = nullptr;
        soup_message_headers_iter_init(&iter, soup_message_get_response_headers(call->message));
        while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
        // Set last, so whoever waits for it finds the status, headers and body or error filled in.
        out.done = true;
        g_object_unref(call->message);
        delete call;
      },
      call);
  return pending;
}

namespace {

void onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  // Binary messages are dropped, so next() returns texts only.
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  static_cast<SocketAttempt*>(data)->texts.emplace_back(bytes != nullptr ? bytes : "", size);
}

void onSocketClosed(SoupWebsocketConnection*, gpointer data) { static_cast<SocketAttempt*>(data)->closed = true; }

}  // namespace

SocketAttempt::~SocketAttempt() {
  if (connection != nullptr) {
    // The handlers hold a bare pointer to this object, so they go first; the connection may
    // outlive it and must not call into it. The close is sent only on an open connection, and its
    // answer is not waited for.
    g_signal_handlers_disconnect_by_data(connection, this);
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    g_object_unref(connection);
  }
  if (message != nullptr) g_object_unref(message);
}

std::shared_ptr<SocketAttempt> TestSocket::begin(LoopClient& loop, const std::string& url,
                                                 const std::vector<std::string>& protocols,
                                                 const HeaderList& headers) {
  auto attempt = std::make_shared<SocketAttempt>();
  attempt->message = soup_message_new("GET", url.c_str());
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_message_get_request_headers(attempt->message), name.c_str(), value.c_str());
  }
  std::vector<char*> list;
  for (const auto& protocol : protocols) list.push_back(const_cast<char*>(protocol.c_str()));
  // libsoup expects a list that ends in a null pointer, or no list at all when no protocol is
  // asked for.
  list.push_back(nullptr);
  soup_session_websocket_connect_async(
      loop.session(), attempt->message, nullptr, protocols.empty() ? nullptr : list.data(), G_PRIORITY_DEFAULT,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // A share of the attempt on the heap keeps it alive until the connection is made or has
        // failed, even if the caller let go of its own.
        auto* held = static_cast<std::shared_ptr<SocketAttempt>*>(data);
        SocketAttempt& attempt = **held;
        attempt.connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        if (attempt.connection != nullptr) {
          // Connected before control returns to the loop, so no early message is missed.
          g_signal_connect(attempt.connection, "message", G_CALLBACK(onSocketMessage), &attempt);
          g_signal_connect(attempt.connection, "closed", G_CALLBACK(onSocketClosed), &attempt);
        }
        attempt.done = true;
        delete held;
      },
      new std::shared_ptr<SocketAttempt>(attempt));
  return attempt;
}

std::unique_ptr<TestSocket> TestSocket::finish(LoopClient& loop, const std::shared_ptr<SocketAttempt>& attempt,
                                               unsigned* failedStatus) {
  loop.spinUntil([&] { return attempt->done; });
  // Written for a connection that succeeded as well, where it is 101. A null result means that the
  // handshake failed or was not over within the time limit.
  if (failedStatus != nullptr) *failedStatus = soup_message_get_status(attempt->message);
  if (attempt->connection == nullptr) return nullptr;
  return std::unique_ptr<TestSocket>(new TestSocket(loop, attempt));
}

TestSocket::~TestSocket() = default;

std::optional<std::string> TestSocket::next(int limitMs) {
  SocketAttempt& state = *_state;
  // Texts that came before the close are still handed out one by one. Nothing is returned only
  // when the queue is empty and the socket has closed or the time has run out.
  if (!_loop.spinUntil([&] { return !state.texts.empty() || state.closed; }, limitMs) || state.texts.empty()) {
    return std::nullopt;
  }
  std::string text = std::move(state.texts.front());
  state.texts.pop_front();
  return text;
}

// Passed on as a C string, so the text ends at its first zero byte.
void TestSocket::send(const std::string& text) { soup_websocket_connection_send_text(_state->connection, text.c_str()); }

bool TestSocket::waitClosed(int limitMs) {
  return _loop.spinUntil([this] { return _state->closed; }, limitMs);
}

// Has a meaning only once the socket is closed, so call waitClosed first.
unsigned short TestSocket::closeCode() const { return soup_websocket_connection_get_close_code(_state->connection); }

std::string TestSocket::protocol() const {
  const char* protocol = soup_websocket_connection_get_protocol(_state->connection);
  return protocol != nullptr ? protocol : "";
}

}  // namespace plimo::testing
