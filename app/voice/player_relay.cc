/*
 * Serves leased sources to the player over a loopback HTTP server, fetching each one upstream as
 * it is asked for. A lease stores its source under a random token; a request for that token is
 * paused and handed to a transfer coroutine, which fetches the source and gives status, headers
 * and body to the player through an Answer. Each piece must be written to the player before the
 * next is read, so a slow player slows the fetch instead of filling memory. Transfers belong to
 * their token's entry, and ending the lease erases that entry together with them.
 */
#include "app/voice/player_relay.h"

#include "app/async/abort.h"
#include "app/async/deferred.h"
#include "app/async/soup.h"
#include "app/async/task_group.h"
#include "app/kit/log.h"
#include "app/kit/random.h"
#include "app/voice/source_origin.h"

#include <glib.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace plimo::voice {

namespace {

constexpr std::string_view kArea = "player relay";
// Counts requests, the first one included: a same-origin redirect received at hop 7, the eighth
// request, is answered with 502.
constexpr int kMaxHops = 8;
constexpr size_t kChunk = 64 * 1024;
// Passed back to the player as they came; everything else stays here.
constexpr const char* kPassedHeaders[] = {"Content-Type", "Content-Range", "Accept-Ranges", "Content-Encoding"};

// The player's side of one transfer: its answer, in steps, and whether the player is still there.
class Answer {
 public:
  explicit Answer(SoupServerMessage* message) : _message(async::GObjectPtr<SoupServerMessage>::retain(message)) {
    // Both handlers get a bare pointer to this object, so it must not move, and the destructor
    // must disconnect them. "finished" also fires after an answer that was sent in full, not only
    // when the player leaves early.
    _finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                          static_cast<Answer*>(self)->_gone();
                                        }),
                                        this);
    _wroteHandler = g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                       auto* answer = static_cast<Answer*>(self);
                                       if (answer->_wrote) answer->_wrote->resolve();
                                     }),
                                     this);
  }
  ~Answer() {
    g_signal_handler_disconnect(_message.get(), _finishedHandler);
    g_signal_handler_disconnect(_message.get(), _wroteHandler);
    // Ended before the whole answer was given (a failure, or the address went): the player must not
    // wait for more, nor take what it got for the whole.
    if (!_finished && !_complete) cut();
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Aborts when the player has gone.
  async::AbortSignal gone() const { return _goneTrigger.signal(); }
  bool begun() const { return _begun; }

  // A whole answer without a body.
  void status(guint status, const char* location = nullptr) {
    // Once the message is finished there is nobody to answer; the other steps of the answer check
    // this too.
    if (_finished) return;
    soup_server_message_set_status(_message.get(), status, nullptr);
    if (location != nullptr) {
      soup_message_headers_replace(soup_server_message_get_response_headers(_message.get()), "Location", location);
    }
    // From here on the status is settled, and transfer() no longer tries to replace it with a 502.
    _begun = true;
    end();
  }

  // The status and headers of `from`; the body follows with send() and end().
  void begin(const async::HttpResponse& from) {
    if (_finished) return;
    soup_server_message_set_status(_message.get(), from.status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(_message.get());
    SoupMessageHeaders* in = from.headers.get();
    // Content-Length is not in the list because the encoding set below carries it.
    for (const char* name : kPassedHeaders) {
      if (const char* value = soup_message_headers_get_one(in, name)) soup_message_headers_replace(out, name, value);
    }
    // A known length is declared to the player, which can then tell a short body from a whole one.
    // Without one the body goes out chunked, and its end is marked by end().
    if (soup_message_headers_get_encoding(in) == SOUP_ENCODING_CONTENT_LENGTH) {
      soup_message_headers_set_content_length(out, soup_message_headers_get_content_length(in));
    } else {
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    }
    // Otherwise libsoup would keep every written chunk until the answer ends, and a long recording
    // would pile up in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(_message.get()), FALSE);
    _begun = true;
    // The message has been paused since onRequest(); this lets libsoup start on the answer.
    soup_server_message_unpause(_message.get());
  }

  // One piece of the body; completes once it was written. Throws AbortedError when the player has
  // gone.
  async::Task<void> send(const std::string& chunk) {
    if (_finished) throw async::AbortedError();
    async::Deferred<void> wrote;
    // Must be in place before the chunk is handed over, because the wrote-chunk handler finds the
    // waiting send through it. Only one send may run at a time.
    _wrote = wrote;
    // libsoup takes its own copy of the bytes, so the caller's chunk need not live until they are
    // on the wire.
    soup_message_body_append(soup_server_message_get_response_body(_message.get()), SOUP_MEMORY_COPY, chunk.data(),
                             chunk.size());
    soup_server_message_unpause(_message.get());
    co_await wrote.wait();
    _wrote.reset();
    // The wait ends both when the chunk was written and when the player left; _finished tells the
    // two apart.
    if (_finished) throw async::AbortedError();
  }

  void end() {
    if (_finished) return;
    // Keeps the destructor from cutting the connection while libsoup is still writing out the
    // rest.
    _complete = true;
    soup_message_body_complete(soup_server_message_get_response_body(_message.get()));
    soup_server_message_unpause(_message.get());
  }

  // Closes the player's connection without (more of) an answer.
  void cut() {
    if (_finished) return;
    // Marks the answer finished first, which stops the upstream fetch, wakes a waiting send and
    // turns any later step into nothing.
    _gone();
    // Stealing hands the stream over to us, so it has to be closed and released here.
    if (GIOStream* stream = soup_server_message_steal_connection(_message.get())) {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
  }

 private:
  void _gone() {
    // Set before the abort and the resolve, so that whatever they wake already sees that the
    // player has gone.
    _finished = true;
    _goneTrigger.abort();
    if (_wrote) _wrote->resolve();
  }

  async::GObjectPtr<SoupServerMessage> _message;
  gulong _finishedHandler = 0;
  gulong _wroteHandler = 0;
  async::AbortTrigger _goneTrigger;
  // Holds a value only while send() waits for its chunk.
  std::optional<async::Deferred<void>> _wrote;
  bool _finished = false;
  bool _begun = false;
  bool _complete = false;
};

// `location` resolved against `url`; none when it cannot be.
std::optional<std::string> resolved(const std::string& url, const std::string& location) {
  // A Location of "/b" received from path "/a" gives the same host with path "/b"; an absolute one
  // stands as it is.
  gchar* next = g_uri_resolve_relative(url.c_str(), location.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (next == nullptr) return std::nullopt;
  std::string out = next;
  g_free(next);
  return out;
}

// Client, source, message and range are taken by value, so the coroutine keeps its own copies and
// references across every suspension.
async::Task<void> transfer(async::GObjectPtr<SoupSession> client, PlaySource source,
                           async::GObjectPtr<SoupServerMessage> message, std::optional<std::string> range) {
  // Declared outside the try block, so it is still there after a failure to give the 502, and its
  // destructor runs on every way out.
  Answer answer(message.get());
  std::string url = source.url;
  try {
    for (int hop = 0;; ++hop) {
      auto request = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
      if (!request) {
        answer.status(SOUP_STATUS_BAD_GATEWAY);
        co_return;
      }
      // With redirects off, libsoup cannot carry the source's headers to another host; the loop
      // below decides about each hop.
      soup_message_add_flags(request.get(), SOUP_MESSAGE_NO_REDIRECT);
      // The bytes go on as the server sent them, with their length.
      soup_message_disable_feature(request.get(), SOUP_TYPE_CONTENT_DECODER);
      SoupMessageHeaders* headers = soup_message_get_request_headers(request.get());
      for (const auto& [name, value] : source.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      // Replaces instead of appending, so the player's range wins over a Range among the source's
      // headers.
      if (range) soup_message_headers_replace(headers, "Range", range->c_str());
      async::HttpResponse response = co_await async::send(client.get(), request.get(), answer.gone());
      const std::optional<std::string> location = response.header("Location");
      // A 3xx without a Location is no redirect to follow and goes to the player like any other
      // answer.
      if (SOUP_STATUS_IS_REDIRECTION(response.status) && location && !location->empty()) {
        response.abandon();
        const std::optional<std::string> next = resolved(url, *location);
        // The hop limit counts only for the same origin: a redirect to another origin on the last
        // hop is still passed on.
        if (!next || !isNetworkUrl(*next) || (sameOrigin(url, *next) && hop + 1 >= kMaxHops)) {
          answer.status(SOUP_STATUS_BAD_GATEWAY);
          co_return;
        }
        if (!sameOrigin(url, *next)) {
          // The player goes there itself, without any of the source's headers.
          answer.status(response.status, next->c_str());
          co_return;
        }
        url = *next;
        continue;
      }
      answer.begin(response);
      for (;;) {
        std::string chunk = co_await async::readSome(response.body.get(), kChunk, answer.gone());
        // An empty read means the end of the body.
        if (chunk.empty()) break;
        co_await answer.send(chunk);
      }
      answer.end();
      co_return;
    }
  } catch (const async::AbortedError&) {
    co_return;  // the player went away
  } catch (const std::exception& e) {
    logLine(kArea, std::string("transfer failed: ") + e.what());
  }
  // Before the answer began, the player hears of the failure; during the body, Answer cuts.
  if (!answer.begun()) answer.status(SOUP_STATUS_BAD_GATEWAY);
}

}  // namespace

// Owned by the relay alone, while leases hold weak references, so a lease may outlive the relay
// and then does nothing.
struct RelayState {
  struct Served {
    PlaySource source;
    // One address can have several transfers at once, for instance when the player asks for
    // another range before the first has ended.
    async::TaskGroup transfers{kArea};
  };

  explicit RelayState(async::GObjectPtr<SoupSession> c) : client(std::move(c)) {}
  ~RelayState() {
    // The transfers go first: each cuts its player's connection while the server still stands.
    served.clear();
    if (server) soup_server_disconnect(server.get());
  }

  void listen() {
    // server is set only after everything below worked, so a failed attempt leaves it empty and
    // the next lease tries again.
    if (server) return;
    auto made = async::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
    // A null path registers the handler for all paths; the token is looked up in onRequest().
    soup_server_add_handler(made.get(), nullptr, &RelayState::onRequest, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, which is why it is read back from the server's URIs
    // below.
    if (!soup_server_listen_local(made.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      const std::string text = error != nullptr ? error->message : "cannot listen";
      g_clear_error(&error);
      throw std::runtime_error("player relay: " + text);
    }
    GSList* uris = soup_server_get_uris(made.get());
    const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
      soup_server_disconnect(made.get());
      throw std::runtime_error("player relay: no port");
    }
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
    server = std::move(made);
  }

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<RelayState*>(data);
    std::string_view token = path != nullptr ? path : "";
    // The base address ends in "/", so the path arrives as "/" plus the token, while the map's
    // keys are bare tokens.
    if (!token.empty() && token.front() == '/') token.remove_prefix(1);
    auto found = self->served.find(std::string(token));
    if (found == self->served.end()) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    // HEAD is refused as well: only GET has a transfer behind it.
    if (g_strcmp0(soup_server_message_get_method(message), SOUP_METHOD_GET) != 0) {
      soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    std::optional<std::string> range;
    if (const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range")) {
      range = value;
    }
    // Without the pause libsoup would send an answer as soon as this handler returns. It comes
    // before the transfer starts, because the Answer does the unpausing.
    soup_server_message_pause(message);
    Served& served = *found->second;
    served.transfers.add(transfer(self->client, served.source, async::GObjectPtr<SoupServerMessage>::retain(message),
                                  std::move(range)));
  }

  async::GObjectPtr<SoupSession> client;
  async::GObjectPtr<SoupServer> server;
  std::string base;
  std::map<std::string, std::unique_ptr<Served>, std::less<>> served;
};

// ---- Leases -------------------------------------------------------------------------------------

PlayerRelay::Lease::Lease(std::weak_ptr<RelayState> state, std::string token, std::string address)
    : _state(std::move(state)), _token(std::move(token)), _address(std::move(address)) {}

PlayerRelay::Lease& PlayerRelay::Lease::operator=(Lease&& other) noexcept {
  // Assigning a lease to itself must not end its own address. For another lease, the address held
  // until now is retired before the new one is taken over.
  if (this != &other) {
    _end();
    _state = std::move(other._state);
    _token = std::move(other._token);
    _address = std::move(other._address);
    other._state.reset();
  }
  return *this;
}

PlayerRelay::Lease::~Lease() { _end(); }

void PlayerRelay::Lease::_end() {
  // Erasing the entry also ends its transfers. Moved-from and default leases have no state to
  // lock, so nothing is erased for them.
  if (std::shared_ptr<RelayState> state = _state.lock()) state->served.erase(_token);
  _state.reset();
}

// ---- The relay ----------------------------------------------------------------------------------

PlayerRelay::PlayerRelay(async::GObjectPtr<SoupSession> client)
    : _state(std::make_shared<RelayState>(std::move(client))) {}

PlayerRelay::~PlayerRelay() = default;

PlayerRelay::Lease PlayerRelay::lease(PlaySource source) {
  // Checked before listen(), so a refused source does not start the server.
  if (!isNetworkUrl(source.url)) throw std::invalid_argument("player relay: not an http(s) URL");
  _state->listen();
  std::string token = kit::randomHex(32);
  std::string address = _state->base + token;
  auto served = std::make_unique<RelayState::Served>();
  served->source = std::move(source);
  // The token is copied into the map because the lease needs it later to erase this entry.
  _state->served.emplace(token, std::move(served));
  return Lease(_state, std::move(token), std::move(address));
}

}  // namespace plimo::voice
