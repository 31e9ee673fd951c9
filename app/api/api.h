#pragma once

// The client of one server origin: the request pipeline every service operation goes through, the
// session it shares with the clients of other origins, the identifiers requests carry, tickets for
// other origins and the routing of room-key frames. The endpoint operations are grouped by area over
// this pipeline (see "Operations by area" below).

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/api_session.h"
#include "app/api/room_frames.h"
#include "app/api/ticket_box.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/gobject_ptr.h"
#include "app/async/soup.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/kit/url.h"

namespace plimo {

struct SocketEndpoint;
namespace testing {
struct ApiAccess;
}

using Millis = std::chrono::milliseconds;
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
  // The rest of the body, at most the answer limit of its request (`maxAnswer` of the request's
  // options). A body that grows beyond it is dropped there with its connection and fails with
  // ApiException::answerTooLarge of the answer's status.
  async::Task<std::string> readAll();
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

  // How much of an answer a request reads: each endpoint takes the limit that fits its answers, and a
  // larger answer fails before any of it is parsed. One record or an acknowledgement (a message, a
  // person, a group, a setting, a receipt):
  static constexpr size_t kRecordAnswer = size_t{1} << 20;
  // A page or a whole collection (the chat list, a history page, a difference, search hits, members,
  // folders, the settings with every chat's preferences and drafts, stored files):
  static constexpr size_t kListAnswer = size_t{8} << 20;

  struct Options {
    // Required: the origin this client talks to (the home client's comes from the application's
    // environment, which reads it once at start).
    std::optional<kit::Origin> origin;
    // Default: a new signed-out session.
    std::shared_ptr<ApiSession> session;
    // None on the home client; set on every client of another origin.
    std::shared_ptr<TicketBox> tickets;
    // The HTTP client of ordinary requests; default: a new one of this Api.
    async::GObjectPtr<SoupSession> client;
  };

  // `clock` times the header deadlines and the tickets; it must outlive the Api. Throws
  // std::invalid_argument without options.origin.
  Api(async::Clock& clock, Options options);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // ---- Fields -------------------------------------------------------------------------------------

 private:
  std::shared_ptr<ApiSession> _session;

 public:
  kit::Origin origin;
  std::shared_ptr<TicketBox> tickets;

  // The session this client shares with the home client and every client derived from it.
  ApiSession& session() const { return *_session; }

  SoupSession* client() const { return _client.get(); }
  // The upload client, made on first use and kept for the rest of the run.
  SoupSession* uploadClient();
  async::Clock& clock() const { return _clock; }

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
  // A client id as it goes out and comes back: every ":" written as "_" (a retried text's id joins
  // its random part and its staged id with ":").
  static std::string wireClientId(std::string clientId);

  // ---- Other origins ------------------------------------------------------------------------------

  // POST "/api/v1/ticket" on this (home) client for the origin `url`. An answer without a text
  // "ticket" and a number "expires_at" fails with FormatError.
  async::Task<Ticket> ticketFor(std::string url);
  // The client of another origin, authorised by tickets that this client fetches. Shares this
  // client's session, but never sends its token, takes or drops one, or reports a refusal to
  // onUnauthorized. This client must outlive it. Throws std::invalid_argument for a text that is
  // not an absolute http or https URL.
  std::unique_ptr<Api> at(std::string_view origin);

  // ---- Live socket --------------------------------------------------------------------------------

  std::string socketUrl() const;
  // "Authorization" with the session token on the home origin (none when the token is empty); none
  // on other origins.
  HeaderList socketHeaders() const;
  // None on the home origin; "plimochat" and "ticket." + a fresh ticket on other origins.
  async::Task<std::vector<std::string>> socketProtocols();
  // What a LiveSocket of this origin needs: the three above, the HTTP client, onUnauthorized for a
  // refused session on the home origin, and rooms(). This client must outlive the socket.
  SocketEndpoint socketEndpoint();

  // ---- Operations by area -------------------------------------------------------------------------
  // The endpoint operations are grouped by area, each in its own unit over this pipeline
  // (account_api.h, people_api.h, groups_api.h, chats_api.h, messages_api.h, pins_api.h,
  // search_api.h, folders_api.h, files_api.h, media_api.h, avatars_api.h, calls_api.h,
  // storage_api.h, quick_api.h, uploads_api.h). They build URLs with `_u`; every server-given id
  // put into a path goes through kit::encodePathSegment first.

  // Keeps a task that runs apart from the call that started it (a request that outlived its
  // caller's deadline); it is cancelled with this client.
  void keep(async::Task<void> task);

  // ---- Room-key frames ----------------------------------------------------------------------------

  // The routing of this origin's room-key frames; it lives as long as this client.
  RoomFrames& rooms() { return _rooms; }

 private:
  friend class ApiBody;
  friend struct testing::ApiAccess;
  // The areas' operations go through the pipeline steps below.
  friend class AccountApi;
  friend class AvatarsApi;
  friend class CallsApi;
  friend class ChatsApi;
  friend class FilesApi;
  friend class FoldersApi;
  friend class GroupsApi;
  friend class MediaApi;
  friend class MessagesApi;
  friend class PeopleApi;
  friend class PinsApi;
  friend class QuickApi;
  friend class SearchApi;
  friend class StorageApi;
  friend class UploadsApi;

  using BuildRequest = std::function<async::GObjectPtr<SoupMessage>(const async::AbortSignal&)>;

  struct HeadersOptions {
    std::optional<async::AbortTrigger> abortTrigger;
    SoupSession* client = nullptr;
    bool headerDeadline = true;
    std::optional<Millis> timeout;
    // A caller's abort that is a signal only; it stops the request like `abortTrigger`.
    std::optional<async::AbortSignal> abortSignal;
    // What the body's readAll takes at most.
    size_t maxAnswer = kRecordAnswer;
  };
  struct GetOptions {
    Query query;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
    size_t maxAnswer = kRecordAnswer;
  };
  struct SendOptions {
    std::optional<Json> body;
    Query query;
    std::function<void()> guard;
    std::optional<Millis> timeout;
    std::optional<async::AbortTrigger> abortTrigger;
    // False for an operation that checks the current password: its 401 is a wrong password, not an
    // ended session.
    bool notifyUnauthorized = true;
    size_t maxAnswer = kRecordAnswer;
  };
  struct RequestSet;

  // The read request.
  async::Task<Json> _get(std::string path, GetOptions options);
  async::Task<Json> _get(std::string path);
  // The write request.
  async::Task<Json> _send(std::string method, std::string path, SendOptions options);
  // The write request with at most a JSON body and its answer limit, nothing else set.
  async::Task<Json> _sendJson(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                              size_t maxAnswer = kRecordAnswer);
  // The sending step every request goes through: completes when the headers arrive.
  async::Task<ApiResponse> _headers(BuildRequest buildRequest, HeadersOptions options);
  // The JSON object of a whole response, or ApiException for a status of 400 or more.
  async::Task<Json> _read(ApiResponse& response, bool notifyUnauthorized = true);
  // What `_read` makes of a response whose body `text` was read already: the answer object, or the
  // ApiException of its status. For operations that look at the body before deciding how to fail.
  Json _answerOf(const ApiResponse& response, std::string_view text, bool notifyUnauthorized = true);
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
  ApiBody _bodyWithAbort(async::HttpResponse response, std::string url, size_t maxAnswer,
                         const async::AbortSignal& abort, std::function<void()> release);
  bool _bearerSession() const { return !tickets && !_session->token.empty(); }
  static async::GObjectPtr<SoupMessage> _message(std::string_view method, const std::string& url,
                                                 const HeaderList& headers);

  async::Clock& _clock;
  async::GObjectPtr<SoupSession> _client;
  async::GObjectPtr<SoupSession> _uploadClient;
  std::shared_ptr<RequestSet> _requests;
  // The tasks given to keep(); done ones are dropped on the next keep().
  std::list<async::Task<void>> _kept;
  RoomFrames _rooms{_clock};
  // Weak handles of it tell late callbacks (a body read, a cancel function) that the Api is gone.
  std::shared_ptr<Api*> _alive;
};

}  // namespace plimo
