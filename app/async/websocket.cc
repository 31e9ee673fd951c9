/*
 * Writes and checks a WebSocket upgrade by hand, then gives the open stream to libsoup.
 * websocketRequest validates what the caller supplies, because upgradeText pastes it into the
 * request without escaping. openWebsocket connects, sends the request with a fresh key, reads the
 * answer's head and has checkedAnswer hold it against that key and the offered subprotocols. After
 * that the input is wrapped in the frame limit and joined with the unchanged output into the
 * stream libsoup works on.
 */
#include "app/async/websocket.h"

#include <gio/gio.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "app/async/frame_limit.h"
#include "app/async/gio_call.h"
#include "app/async/soup.h"

namespace plimo::async {
namespace {

// Far more than any honest answer's status line and headers.
constexpr size_t kMostAnswerHead = 16 * 1024;
// acceptFor appends this to the key before hashing. The server does the same with its own copy, so
// one changed byte here fails every handshake.
constexpr std::string_view kAcceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The length is given because the third character is a NUL, where a plain literal would end. A
// line break inside a value would start a header of its own.
bool fitsInAHeader(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string base64Of(const guchar* data, size_t size) {
  gchar* encoded = g_base64_encode(data, size);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Sixteen random bytes give 24 base64 characters. The upper end of the range is exclusive, so a
// byte can take any value from 0 to 255.
std::string newKey() {
  guchar nonce[16];
  for (guchar& b : nonce) b = static_cast<guchar>(g_random_int_range(0, 256));
  return base64Of(nonce, sizeof nonce);
}

// The answer a server must give to `key`: the SHA-1 of key and suffix in base64, 20 bytes becoming
// 28 characters.
std::string acceptFor(const std::string& key) {
  const std::string joined = key + std::string(kAcceptSuffix);
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(joined.data()), static_cast<gssize>(joined.size()));
  guchar digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(sha1, digest, &length);
  g_checksum_free(sha1);
  return base64Of(digest, length);
}

bool isTls(GUri* uri) { return g_ascii_strcasecmp(g_uri_get_scheme(uri), "wss") == 0; }

// The host as a URL writes it ("[...]" around an IPv6 address), with the port unless it is the
// scheme's own.
std::string hostAndPort(GUri* uri) {
  const std::string host = g_uri_get_host(uri);
  // GUri holds an IPv6 host without its brackets, so a colon gives it away: `::1` is written
  // `[::1]`.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const int port = g_uri_get_port(uri);
  // A port of -1 means the URL named none. Port 443 is dropped for wss but written for ws, whose
  // own port is 80.
  if (port != -1 && port != (isTls(uri) ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

// Path and query go out percent-encoded as the URL had them. An empty path becomes a slash, so a
// URL with just the query `x=1` asks for `/?x=1`.
std::string upgradeText(const WebsocketRequest& request, const std::string& key) {
  const char* path = g_uri_get_path(request.uri.get());
  const char* query = g_uri_get_query(request.uri.get());
  std::string text = "GET ";
  text += (path && *path) ? path : "/";
  if (query) text += std::string("?") + query;
  text += " HTTP/1.1\r\nHost: " + hostAndPort(request.uri.get()) +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
          "\r\nSec-WebSocket-Version: 13\r\n";
  if (!request.protocols.empty()) {
    text += "Sec-WebSocket-Protocol: ";
    for (size_t i = 0; i < request.protocols.size(); ++i) text += (i ? ", " : "") + request.protocols[i];
    text += "\r\n";
  }
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// All refusals share one error code, so only the message tells them apart.
[[noreturn]] void refuse(const std::string& why) {
  throw TransportError(SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_ERROR_NOT_WEBSOCKET, "WebSocket handshake: " + why);
}

// The subprotocol the answer picked ("" for none), once the answer proved to be a fitting upgrade.
std::string checkedAnswer(const std::string& head, const std::string& key, const std::vector<std::string>& offered) {
  SoupHeadersPtr headers = SoupHeadersPtr::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  SoupHTTPVersion version = SOUP_HTTP_1_1;
  guint status = 0;
  char* reason = nullptr;
  const bool parsed = soup_headers_parse_response(head.data(), static_cast<int>(head.size()), headers.get(),
                                                  &version, &status, &reason);
  g_free(reason);
  if (!parsed) refuse("a malformed answer");
  if (status != SOUP_STATUS_SWITCHING_PROTOCOLS) refuse("answered " + std::to_string(status) + " instead of 101");
  SoupMessageHeaders* h = headers.get();
  // Upgrade must be this one word, while Connection may be a list such as `keep-alive, Upgrade`.
  // Both are compared without regard to case.
  if (!soup_message_headers_header_equals(h, "Upgrade", "websocket") ||
      !soup_message_headers_header_contains(h, "Connection", "upgrade")) {
    refuse("the answer is not a WebSocket upgrade");
  }
  const char* accept = soup_message_headers_get_one(h, "Sec-WebSocket-Accept");
  if (!accept || acceptFor(key) != accept) refuse("a wrong Sec-WebSocket-Accept");
  const char* extensions = soup_message_headers_get_one(h, "Sec-WebSocket-Extensions");
  if (extensions && *extensions) refuse("an extension that was not offered");
  const char* protocol = soup_message_headers_get_one(h, "Sec-WebSocket-Protocol");
  if (!protocol) return "";
  // The match is exact, case included. When nothing was offered, an answer that names a
  // subprotocol is refused.
  if (std::find(offered.begin(), offered.end(), protocol) == offered.end()) {
    refuse("a subprotocol that was not offered");
  }
  return protocol;
}

// Runs on the socket's closed signal. Its second argument is the reference that openWebsocket
// released to the handler; it is dropped when the handler goes, at the latest with the socket.
void closeConnection(SoupWebsocketConnection*, gpointer connection) {
  g_io_stream_close_async(G_IO_STREAM(connection), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

}  // namespace

WebsocketRequest websocketRequest(const std::string& url, std::vector<std::string> protocols,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  uint64_t maxMessageBytes) {
  WebsocketRequest request;
  request.uri = UriPtr::adopt(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  GUri* uri = request.uri.get();
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri) ||
      (g_ascii_strcasecmp(g_uri_get_scheme(uri), "ws") != 0 && !isTls(uri))) {
    throw std::invalid_argument("malformed socket URL");
  }
  for (const std::string& p : protocols) {
    // A comma would split one name in two once upgradeText joins the list: `a,b` would be offered
    // as `a` and `b`.
    if (p.empty() || !fitsInAHeader(p) || p.find(',') != std::string::npos) {
      throw std::invalid_argument("bad subprotocol");
    }
  }
  for (const auto& [name, value] : headers) {
    // A colon in the name would move the point where the server splits name from value. An empty
    // value is allowed.
    if (name.empty() || !fitsInAHeader(name) || name.find(':') != std::string::npos || !fitsInAHeader(value)) {
      throw std::invalid_argument("bad socket header");
    }
  }
  request.protocols = std::move(protocols);
  request.headers = std::move(headers);
  request.maxMessageBytes = maxMessageBytes;
  return request;
}

Task<GObjectPtr<SoupWebsocketConnection>> openWebsocket(WebsocketRequest request, AbortSignal abort) {
  abort.throwIfAborted();
  GUri* uri = request.uri.get();
  const bool tls = isTls(uri);
  GObjectPtr<GSocketClient> client = adoptGObject(g_socket_client_new());
  g_socket_client_set_tls(client.get(), tls);
  // Proxies are looked up as for the web address the socket upgrades.
  const std::string target = std::string(tls ? "https://" : "http://") + hostAndPort(uri) + "/";
  GObjectPtr<GCancellable> cancellable = adoptGObject(g_cancellable_new());
  GioStart connect = [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    // hostAndPort leaves out the scheme's own port, so it is supplied here as the default.
    g_socket_client_connect_to_uri_async(client.get(), target.c_str(), tls ? 443 : 80, c, done, data);
  };
  GObjectPtr<GAsyncResult> connected = co_await GioCall(std::move(connect), cancellable.get(), abort);
  ErrorHolder error;
  GObjectPtr<GIOStream> connection = adoptGObject(
      G_IO_STREAM(g_socket_client_connect_to_uri_finish(client.get(), connected.get(), error.out())));
  if (!connection) throwGioFailure(error.get(), abort);

  const std::string key = newKey();
  const std::string upgrade = upgradeText(request, key);
  GOutputStream* output = g_io_stream_get_output_stream(connection.get());
  // GIO reads the buffer while this coroutine is suspended, so `upgrade` must be a local that
  // lives past the await.
  GioStart write = [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    g_output_stream_write_all_async(output, upgrade.data(), upgrade.size(), G_PRIORITY_DEFAULT, c, done, data);
  };
  GObjectPtr<GAsyncResult> written = co_await GioCall(std::move(write), cancellable.get(), abort);
  if (!g_output_stream_write_all_finish(output, written.get(), nullptr, error.out())) {
    throwGioFailure(error.get(), abort);
  }

  // Byte by byte: what follows the answer's head is the first frame, and it is the socket's to read.
  GInputStream* input = g_io_stream_get_input_stream(connection.get());
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    // Tested before each read: a head that ends at exactly 16384 bytes is accepted, one still open
    // at that size is refused.
    if (head.size() >= kMostAnswerHead) refuse("an answer head over " + std::to_string(kMostAnswerHead) + " bytes");
    std::string byte = co_await readSome(input, 1, abort);
    if (byte.empty()) refuse("the connection ended before the answer");
    head += byte;
  }
  const std::string protocol = checkedAnswer(head, key, request.protocols);

  GObjectPtr<GConverter> limit = newFrameLimit(request.maxMessageBytes);
  GObjectPtr<GInputStream> limited = adoptGObject(g_converter_input_stream_new(input, limit.get()));
  GObjectPtr<GIOStream> joined = adoptGObject(g_simple_io_stream_new(limited.get(), output));
  GObjectPtr<SoupWebsocketConnection> socket = adoptGObject(soup_websocket_connection_new(
      joined.get(), uri, SOUP_WEBSOCKET_CONNECTION_CLIENT, nullptr, protocol.empty() ? nullptr : protocol.c_str(),
      nullptr));
  // The frame limit has the last word; libsoup refuses a frame of its own limit or more.
  soup_websocket_connection_set_max_incoming_payload_size(socket.get(), request.maxMessageBytes + 1);
  // The joined stream closes the two halves; the connection under them (the socket, and TLS over it)
  // goes once the WebSocket has closed.
  g_signal_connect_data(socket.get(), "closed", G_CALLBACK(closeConnection), connection.release(),
                        [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  co_return socket;
}

}  // namespace plimo::async
