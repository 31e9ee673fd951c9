#pragma once

// The client of one server origin: the request pipeline every service operation goes through, the
// identifiers requests carry, tickets for other origins and the routing of room-key frames.
//
// Endpoint methods are members of Api kept in their own files (api_<area>.cc). They build URLs with
// `_u`; every server-given id put into a path goes through kit::encodePathSegment first.

#include <libsoup/soup.h>
#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/api_exception.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/soup.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/kit/url.h"
#include "app/ticket_box.h"

namespace plimo {

class LiveSocket;
namespace testing {
struct ApiAccess;
}

using Millis = std::chrono::milliseconds;
// The chat ids that are person chats; one set shared by the home client and every derived client.
using PeopleSet = std::unordered_set<int64_t>;
// Query parameters in the order they are written.
using Query = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The body of a response, read by one reader. The request's switch leaves `Api::requests` exactly once:
// at the end of the body, when the reader cancels (or drops the body), or when the request is aborted.
class ApiBody {
 public:
  ApiBody() = default;
  ApiBody(ApiBody&&) noexcept = default;
  ApiBody& operator=(ApiBody&& other) noexcept;
  ~ApiBody();

  // The next piece of the body, at most `maxBytes`; nullopt at the end. After an abort the first read
  // throws async::AbortedError naming the request URL and later reads give the end. A broken
  // connection throws async::TransportError.
  async::Task<std::optional<std::string>> next(size_t maxBytes = 65536);
  // The rest of the body; throws FormatError once it grows beyond `maxBytes`.
  async::Task<std::string> readAll(size_t maxBytes = async::kDefaultMaxBody);
  // The reader gives up: the connection is dropped and the switch released.
  void cancel();
  bool released() const;

 private:
  friend class Api;
  struct State;
  explicit ApiBody(std::shared_ptr<State> state) : _state(std::move(state)) {}
  std::shared_ptr<State> _state;
};

// A response whose headers have arrived; its body is still streaming.
struct ApiResponse {
  int status = 0;
  std::string url;
  async::GObjectPtr<SoupMessage> message;
  async::SoupHeadersPtr headers;
  ApiBody body;

  // The first value of a response header (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class Api {
 public:
  // Header deadlines: reads, writes, and the short one that quick checks pass explicitly.
  static constexpr Millis kReadTimeout{20000};
  static constexpr Millis kWriteTimeout{30000};
  static constexpr Millis kQuickTimeout{5000};

  struct Options {
    // Default: defaultOrigin().
    std::optional<kit::Origin> origin;
    // Default: a new empty set.
    std::shared_ptr<PeopleSet> people;
    // None on the home client; set on every client of another origin.
    std::shared_ptr<TicketBox> tickets;
    // Default: the real clock. Must outlive the Api.
    async::Clock* clock = nullptr;
    // The HTTP client of ordinary requests; default: a new one of this Api.
    async::GObjectPtr<SoupSession> client;
  };

  // The home client talks to defaultOrigin() and signs in with the session token.
  Api();
  explicit Api(Options options);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The service's public web site over HTTPS, or PLIMOCHAT_ORIGIN when it holds an absolute http or
  // https URL (read once per run).
  static kit::Origin defaultOrigin();

  // ---- Fields -------------------------------------------------------------------------------------

  kit::Origin origin;
  std::shared_ptr<TicketBox> tickets;
  std::shared_ptr<PeopleSet> people;
  // The signed-in account's id, 0 when none.
  int64_t ownId = 0;
  // The account's "group_files" feature.
  bool groupFiles = false;
  // The session token, "" when none. Home client only.
  std::string token;

  // Hooks, each optional. A hook is called synchronously from the request's continuation; an
  // exception it throws fails that request.
  std::function<void(const std::string& token)> onTokenTaken;
  std::function<void()> onUnauthorized;
  std::function<void(bool success, bool degraded)> onNetworkResult;
  std::function<void()> onTransportFailure;
  std::function<void(int64_t chatId, bool needsUpdate)> onPeerNeedsUpdate;

  // The caller's abort trigger of the request whose result onNetworkResult is reporting; set only
  // during that call.
  std::optional<async::AbortTrigger> currentAbortTrigger;

  SoupSession* client() const { return _client.get(); }
  // The upload client, made on first use and kept for the rest of the run.
  SoupSession* uploadClient();
  async::Clock& clock() const { return *_clock; }

  // ---- Requests -----------------------------------------------------------------------------------

  // Fires the switch of every running request. A request still waiting for its ticket goes on.
  void abortRequests();
  // Requests between sending and the end of their body.
  size_t runningRequests() const;

  // GET "/api/v1/version": its "version", "" when absent.
  async::Task<std::string> webVersion(std::optional<async::AbortTrigger> abortTrigger = {});

  // ---- Identifiers --------------------------------------------------------------------------------

  bool isPerson(int64_t chatId) const;
  std::string chatPath(int64_t chatId) const;

  static std::string capsFor();
  // capsFor(), made once.
  static const std::string& caps();
  static std::vector<std::string> pushCapsFor(std::string_view caps, std::string_view platform);
  // 16 lowercase hexadecimal digits from the secure source, made once per run.
  static const std::string& deviceId();
  // deviceId(), "_" and 16 fresh hexadecimal digits.
  static std::string newClientId();

  // ---- Other origins ------------------------------------------------------------------------------

  // POST "/api/v1/ticket" on this (home) client for the origin `url`. An answer without a text
  // "ticket" and a number "expires_at" fails with FormatError.
  async::Task<Ticket> ticketFor(std::string url);
  // The client of another origin, authorised by tickets that this client fetches. Shares the set of
  // person chats; copies the network hooks, `ownId` and `groupFiles`; never the token, onTokenTaken
  // or onUnauthorized. This client must outlive it. Throws std::invalid_argument for a text that is
  // not an absolute http or https URL.
  std::unique_ptr<Api> at(std::string_view origin);

  // ---- Live socket --------------------------------------------------------------------------------

  std::string socketUrl() const;
  // "Authorization" with the session token on the home origin (none when the token is empty); none
  // on other origins.
  HeaderList socketHeaders() const;
  // None on the home origin; "plimochat" and "ticket." + a fresh ticket on other origins.
  async::Task<std::vector<std::string>> socketProtocols();

  // ---- endpoints a ----
  // ---- end endpoints a ----

  // ---- endpoints b ----
  // ---- end endpoints b ----

  // ---- Room-key frames ----------------------------------------------------------------------------

  using RoomListener = std::function<void(const Json& frame)>;

  // Registers the listener of a room key session and hands it the frames that came early, in order.
  // Throws std::logic_error when the session has a listener already. The returned function removes
  // the registration while it is still this listener's; it is safe after the Api is gone.
  std::function<void()> listenRoomSession(const std::string& session, RoomListener listener);
  // Sends on this origin's ready socket; dropped when there is none.
  void sendRoomKeyFrame(const Json& frame);
  // true when this origin's socket becomes ready, false when it is lost or closed.
  sigc::signal<void(bool)>& roomSocketConnections() { return _roomConnections; }
  LiveSocket* roomSocket() const { return _roomSocket; }
  size_t earlyRoomFrameCount() const { return _earlyRoomFrames.size(); }

 private:
  friend class LiveSocket;
  friend class ApiBody;
  friend struct testing::ApiAccess;

  using BuildRequest = std::function<async::GObjectPtr<SoupMessage>(const async::AbortSignal&)>;

  struct HeadersOptions {
    std::optional<async::AbortTrigger> abortTrigger;
    SoupSession* client = nullptr;
    bool headerDeadline = true;
    std::optional<Millis> timeout;
  };
  struct GetOptions {
    Query query;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
  };
  struct SendOptions {
    std::optional<Json> body;
    Query query;
    std::function<void()> guard;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
  };
  struct RequestSet;
  struct EarlyRoomFrame {
    uint64_t id;
    std::string session;
    Json frame;
    std::unique_ptr<async::Timer> timer;
  };

  // The read request.
  async::Task<Json> _get(std::string path, GetOptions options);
  // The write request.
  async::Task<Json> _send(std::string method, std::string path, SendOptions options);
  // The sending step every request goes through: completes when the headers arrive.
  async::Task<ApiResponse> _headers(BuildRequest buildRequest, HeadersOptions options);
  // The JSON object of a whole response, or ApiException for a status of 400 or more.
  async::Task<Json> _read(ApiResponse& response, bool notifyUnauthorized = true);
  async::Task<HeaderList> _pass();
  async::Task<HeaderList> _passBeforeWrite();
  std::string _u(std::string_view path, const Query& query = {},
                 std::optional<std::string_view> scheme = std::nullopt) const;
  static bool _rejectedBeforeWrite(const ApiResponse& response, const Json& answer,
                                   std::string_view text);
  // The body is well-formed UTF-8 holding a JSON object whose "error" is text: an answer of the
  // service, as opposed to a route that does not exist (a bare 404 or 405).
  static bool _isApiError(std::string_view bodyText);
  void _httpResult(int status, const std::optional<async::AbortTrigger>& abortTrigger);
  ApiBody _bodyWithAbort(async::HttpResponse response, std::string url,
                         const async::AbortSignal& abort, std::function<void()> release);
  bool _bearerSession() const { return !tickets && !token.empty(); }
  static async::GObjectPtr<SoupMessage> _message(std::string_view method, const std::string& url,
                                                 const HeaderList& headers);

  void _receiveRoomFrame(const Json& frame);
  void _roomSocketReady(LiveSocket* socket);
  void _roomSocketLost(LiveSocket* socket);

  async::Clock* _clock;
  async::GObjectPtr<SoupSession> _client;
  async::GObjectPtr<SoupSession> _uploadClient;
  std::shared_ptr<RequestSet> _requests;
  LiveSocket* _roomSocket = nullptr;
  sigc::signal<void(bool)> _roomConnections;
  std::map<std::string, std::pair<uint64_t, RoomListener>> _roomSessions;
  std::list<EarlyRoomFrame> _earlyRoomFrames;
  uint64_t _lastRoomId = 0;
  // Weak handles of it tell late callbacks (a body read, a cancel function) that the Api is gone.
  std::shared_ptr<Api*> _alive;
};

}  // namespace plimo
