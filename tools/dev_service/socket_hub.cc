/*
 * Keeps the live WebSocket connections, each in a link with its own number and account. adopt
 * hooks a connection's signals; after that onMessage logs each frame, answers pings and hands
 * other texts to the observers, while the sending and closing calls pick links by account, or take
 * all accounts when none is given. A link leaves through _forget, whether the connection closed,
 * drop cut it or the hub is destroyed. The unending messages go round libsoup and write raw frames
 * to the connection's output stream.
 */
#include "tools/dev_service/socket_hub.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "tools/dev_service/request_log.h"
#include "tools/dev_service/service_config.h"

namespace plimo::dev {
namespace {

// The header of an unmasked frame from the server.
std::string frameHeader(bool fin, int opcode, uint64_t length) {
  std::string header;
  header.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  // Up to 125 the length fits in this byte; 126 and 127 announce a length in the next two or eight
  // bytes, highest byte first. A length of 300 becomes 126, 1, 44.
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    header.push_back(static_cast<char>(126));
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length & 0xFF));
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return header;
}

}  // namespace

// One unending message on its way: its frames go out one after the other, each once the one before
// was written whole.
struct SocketHub::Unending {
  SocketHub* hub = nullptr;
  // An index and not a pointer, because entries may move when another run is added to the list.
  size_t run = 0;  // its entry in _unendingRuns
  GOutputStream* output = nullptr;
  size_t frameBytes = 0;
  uint64_t left = 0;
  bool started = false;
  bool last = false;
  uint64_t payload = 0;  // of the frame being written
  // Owned by the run because the asynchronous write reads from this buffer until onWritten is
  // called.
  std::string frame;

  ~Unending() {
    if (output) g_object_unref(output);
  }
};

SocketHub::SocketHub(RequestLog& log, const Settings& settings) : _log(log), _settings(settings) {}

SocketHub::~SocketHub() {
  // Cleared first, so that taking down the hub does not report each socket as gone.
  _observeGone = nullptr;
  std::vector<int64_t> ids;
  // The ids are copied because _forget erases from the map, which must not happen while looping
  // over it.
  for (const auto& [id, link] : _links) ids.push_back(id);
  for (int64_t id : ids) _forget(id);
}

int64_t SocketHub::adopt(SoupWebsocketConnection* connection, int64_t account, std::string protocol) {
  auto link = std::make_unique<Link>();
  link->hub = this;
  link->id = _nextId++;
  link->account = account;
  link->protocol = std::move(protocol);
  link->connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
  // The handlers get the bare address of the link. It stays the same when the unique_ptr moves
  // into the map, and _forget disconnects both handlers before the link is freed.
  link->messageHandler = g_signal_connect(connection, "message", G_CALLBACK(onMessage), link.get());
  link->closedHandler = g_signal_connect(connection, "closed", G_CALLBACK(onClosed), link.get());
  int64_t id = link->id;
  _links[id] = std::move(link);
  return id;
}

bool SocketHub::_open(const Link& link) {
  return soup_websocket_connection_get_state(link.connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

void SocketHub::onMessage(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer data) {
  auto* link = static_cast<Link*>(data);
  // This is called from GLib's C code, which an exception must not pass through, so a failing
  // observer is reported on stderr and ends here.
  try {
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    std::string text(bytes != nullptr ? bytes : "", size);
    bool binary = type == SOUP_WEBSOCKET_DATA_BINARY;
    // Kept apart: an observer may close the socket, and its link with it.
    SocketHub* hub = link->hub;
    const int64_t account = link->account;
    const int64_t socket = link->id;
    link->hub->_log.addFrame(link->id, link->account, text, binary);
    // A text "ping" is logged but does not reach the observers, even when silentPings leaves it
    // unanswered.
    if (!binary && text == "ping" && !link->hub->_settings.silentPings && _open(*link)) {
      soup_websocket_connection_send_text(connection, "pong");
    } else if (!binary && text != "ping" && link->hub->_observeText) {
      link->hub->_observeText(link->id, text);
    }
    if (!binary && text != "ping") {
      // Loops over a copy, so an observer that adds another one does not upset the loop. From here
      // on only the copied hub, account and socket are used, not the link.
      auto observers = hub->_observeSenders;
      for (const auto& observe : observers) observe(account, text);
      auto socketObservers = hub->_observeSenderSockets;
      for (const auto& observe : socketObservers) observe(account, socket, text);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plimo_dev_service: socket frame failed: %s\n", error.what());
  }
}

void SocketHub::onClosed(SoupWebsocketConnection*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  link->hub->_forget(link->id);
}

void SocketHub::_forget(int64_t id) {
  auto found = _links.find(id);
  if (found == _links.end()) return;
  // Taken out of the map before anything else, so that the gone observer sees the hub without this
  // socket and a second call for the same id does nothing.
  std::unique_ptr<Link> link = std::move(found->second);
  _links.erase(found);
  g_signal_handler_disconnect(link->connection, link->messageHandler);
  g_signal_handler_disconnect(link->connection, link->closedHandler);
  g_object_unref(link->connection);
  if (_observeGone) _observeGone(id);
}

std::vector<SoupWebsocketConnection*> SocketHub::_select(std::optional<int64_t> account) const {
  std::vector<SoupWebsocketConnection*> chosen;
  for (const auto& [id, link] : _links) {
    if ((account && link->account != *account) || !_open(*link)) continue;
    // Each chosen connection carries an extra reference, which _each gives back after acting on
    // it.
    chosen.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(link->connection)));
  }
  return chosen;
}

int SocketHub::_each(std::optional<int64_t> account, const std::function<void(SoupWebsocketConnection*)>& act) {
  // A send or close that fails at once closes the connection inside the call, and its "closed"
  // handler forgets the link: act on a referenced copy of the selection, never on _links itself.
  std::vector<SoupWebsocketConnection*> chosen = _select(account);
  for (SoupWebsocketConnection* connection : chosen) {
    // Checked again because acting on an earlier connection may have closed this one. The returned
    // count is of the connections chosen, so it can be higher than the number acted on.
    if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) act(connection);
    g_object_unref(connection);
  }
  return static_cast<int>(chosen.size());
}

int SocketHub::sendText(std::optional<int64_t> account, const std::string& text) {
  return _each(account, [&](SoupWebsocketConnection* c) { soup_websocket_connection_send_text(c, text.c_str()); });
}

int SocketHub::sendBinary(std::optional<int64_t> account, const std::string& data) {
  return _each(account,
               [&](SoupWebsocketConnection* c) { soup_websocket_connection_send_binary(c, data.data(), data.size()); });
}

int SocketHub::sendToSocket(int64_t socket, const std::string& text) {
  auto found = _links.find(socket);
  if (found == _links.end() || !_open(*found->second)) return 0;
  soup_websocket_connection_send_text(found->second->connection, text.c_str());
  return 1;
}

int SocketHub::close(std::optional<int64_t> account, unsigned short code, const std::string& reason) {
  return _each(account, [&](SoupWebsocketConnection* c) {
    soup_websocket_connection_close(c, code, reason.empty() ? nullptr : reason.c_str());
  });
}

// Cuts the stream without a WebSocket close frame, as a lost network would. Links that are no
// longer open are dropped and counted too.
int SocketHub::drop(std::optional<int64_t> account) {
  std::vector<int64_t> ids;
  for (const auto& [id, link] : _links) {
    if (!account || link->account == *account) ids.push_back(id);
  }
  for (int64_t id : ids) {
    // _forget gives up the hub's own reference, so this one keeps the connection alive until its
    // stream is closed. Forgetting first also disconnects onClosed, so the cut does not come back
    // into the hub.
    SoupWebsocketConnection* connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(_links[id]->connection));
    _forget(id);
    GIOStream* stream = soup_websocket_connection_get_io_stream(connection);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(connection);
  }
  return static_cast<int>(ids.size());
}

int SocketHub::sendUnending(std::optional<int64_t> account, size_t frameBytes, uint64_t totalBytes) {
  int sent = 0;
  for (const auto& [id, link] : _links) {
    if ((account && link->account != *account) || !_open(*link)) continue;
    auto run = std::make_unique<Unending>();
    run->hub = this;
    run->run = _unendingRuns.size();
    GIOStream* stream = soup_websocket_connection_get_io_stream(link->connection);
    run->output = G_OUTPUT_STREAM(g_object_ref(g_io_stream_get_output_stream(stream)));
    // At least one byte per frame, since with 0 the remaining count would never go down.
    run->frameBytes = std::max<size_t>(frameBytes, 1);
    run->left = totalBytes;
    // The entry must exist before the first write, because onWritten looks it up by the index
    // taken above. "ended" stays null while the run is going.
    _unendingRuns.push_back(Json{{"socket", id}, {"sent", 0}, {"ended", nullptr}});
    writeNext(std::move(run));
    ++sent;
  }
  return sent;
}

void SocketHub::writeNext(std::unique_ptr<Unending> run) {
  // With 10 bytes in frames of 4, the frames carry 4, 4 and 2 bytes, and then an empty one with
  // the final bit ends the message. The first has opcode 1 for text, the others 0 for
  // continuation.
  if (run->left == 0) {
    run->last = true;
    run->payload = 0;
    run->frame = frameHeader(true, 0x0, 0);
  } else {
    run->payload = std::min<uint64_t>(run->frameBytes, run->left);
    run->left -= run->payload;
    run->frame = frameHeader(false, run->started ? 0x0 : 0x1, run->payload) + std::string(run->payload, 'a');
    run->started = true;
  }
  // Ownership goes to the pending write; onWritten takes it back into a unique_ptr, so the run is
  // freed on each path that does not write again.
  Unending* raw = run.release();
  g_output_stream_write_all_async(raw->output, raw->frame.data(), raw->frame.size(), G_PRIORITY_DEFAULT, nullptr,
                                  &SocketHub::onWritten, raw);
}

void SocketHub::onWritten(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Unending> run(static_cast<Unending*>(data));
  Json& entry = run->hub->_unendingRuns[run->run];
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
    entry["ended"] = "cut";
    return;
  }
  // Counts the payload without frame headers, and only once the frame was written whole, so a cut
  // run shows what went out in complete frames.
  entry["sent"] = entry["sent"].get<uint64_t>() + run->payload;
  if (run->last) {
    entry["ended"] = "complete";
    return;
  }
  writeNext(std::move(run));
}

std::vector<int64_t> SocketHub::socketsOf(int64_t account) const {
  std::vector<int64_t> out;
  for (const auto& [id, link] : _links) {
    if (link->account == account && _open(*link)) out.push_back(id);
  }
  return out;
}

// Links that are closing but not yet forgotten are listed too, with "open" false, while socketsOf
// leaves them out.
Json SocketHub::list() const {
  Json list = Json::array();
  for (const auto& [id, link] : _links) {
    list.push_back(Json{{"id", id}, {"account", link->account}, {"protocol", link->protocol}, {"open", _open(*link)}});
  }
  return list;
}

}  // namespace plimo::dev
