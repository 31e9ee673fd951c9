#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plimo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header called `name`.
std::optional<std::string> headerIn(const HeaderList& headers, std::string_view name);

// A request as the service double saw it.
struct LoggedRequest {
  int64_t seq = 0;
  std::string method;
  std::string path;     // with the query, percent-encoding as sent
  std::string rawPath;  // without the query
  std::string query;    // raw, "" when none
  HeaderList headers;
  std::string body;
  int64_t bodyBytes = 0;
  int status = 0;  // 0 while held, delayed or dropped
  int64_t atMs = 0;

  std::optional<std::string> header(std::string_view name) const { return headerIn(headers, name); }
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

// A live socket handshake as the service double saw it.
struct LoggedHandshake {
  int64_t seq = 0;
  std::string path;
  HeaderList headers;
  std::vector<std::string> protocols;
  int status = 0;
  bool accepted = false;
  int64_t account = 0;

  std::optional<std::string> header(std::string_view name) const { return headerIn(headers, name); }
};

// A frame a client sent on its live socket ("ping" included).
struct SocketFrame {
  int64_t seq = 0;
  int64_t socket = 0;
  int64_t account = 0;
  std::string text;
  bool binary = false;
};

struct SocketInfo {
  int64_t id = 0;
  int64_t account = 0;
  std::string protocol;
};

// A request (state "request") or an open body (state "body") parked by a rule.
struct HeldRequest {
  int64_t id = 0;  // the request's log seq; pass it to release()
  std::string method;
  std::string path;
  int64_t rule = 0;
  std::string state;
};

// One answer of the service double.
struct Answer {
  unsigned status = 0;
  HeaderList headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return headerIn(headers, name); }
  nlohmann::json json() const;
};

// What the service does with the next matching request(s). Steps run in order: hold until
// released, wait `delayMs`, then drop the connection, or answer with `status` (instead of the real
// route), or let the route answer; `headers` go on whatever answer leaves; `stream` delivers the
// body in chunks.
struct Rule {
  std::string method = "*";
  std::string path;  // raw path without query; "*" matches any run of characters
  int times = 1;     // 0: every match until clearRules()
  bool hold = false;
  int delayMs = 0;
  bool drop = false;
  // Carried out, then the connection is cut before the answer.
  bool dropAnswer = false;
  // Carried out at once, answered this much later.
  int answerDelayMs = 0;
  std::optional<unsigned> status;
  HeaderList headers;
  std::optional<nlohmann::json> body;    // sent as JSON
  std::optional<std::string> bodyText;   // sent as is
  std::optional<std::string> bodyBytes;  // any bytes, sent as is (base64 on the way)
  std::optional<std::string> contentType;
  struct Stream {
    std::vector<std::string> chunks;  // empty: cut the real answer into `parts`
    int parts = 0;
    int pauseMs = 0;
    bool holdEnd = false;  // keep the body open after the last chunk until released
    bool dropEnd = false;  // cut the connection instead of ending the body (after release, with holdEnd)
  };
  std::optional<Stream> stream;

  nlohmann::json toJson() const;
};

// Starts tools/dev_service (plimo_dev_service) on a free port of 127.0.0.1 and talks to its
// control interface. Every call is synchronous and uses its own private main context, so it can
// be made from a test that runs its own loop (and never dispatches that loop's sources). The
// process is killed when the object goes away, and also ends by itself if the test process dies.
// PLIMO_DEV_SERVICE_VERBOSE=1 in the environment makes the service print each request on stderr.
// The control interface is described in tools/dev_service/README.md.
class DevService {
 public:
  struct Options {
    std::string originName = "home";
    bool demo = false;
    std::string demoToken;
    // Origins that share a secret accept each other's tickets; "" makes a fresh one.
    std::string ticketSecret;
    std::vector<std::string> extraArgs;
  };

  struct Account {
    int64_t id = 0;
    std::string username;
    std::string token;
  };

  DevService();
  explicit DevService(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // "http://127.0.0.1:<port>".
  const std::string& origin() const { return _origin; }
  std::string url(std::string_view pathAndQuery) const { return _origin + std::string(pathAndQuery); }
  // The live socket URL with the client's capability query.
  std::string socketUrl() const;
  const std::string& demoToken() const { return _demoToken; }
  const std::string& ticketSecret() const { return _options.ticketSecret; }
  // Options for a second origin that accepts this one's tickets (and whose tickets this accepts).
  Options peerOptions(std::string originName) const;

  // Accounts and sessions (made directly in the service's memory).
  Account createAccount(const std::string& username, const std::string& name = "", const nlohmann::json& extra = {});
  Account createBot(const std::string& username, const std::string& behaviour = "echo");
  int revokeSessions(int64_t account);

  // Rules.
  int64_t addRule(const Rule& rule);
  int64_t holdNext(const std::string& method, const std::string& path);
  int64_t delayNext(const std::string& method, const std::string& path, int delayMs);
  int64_t failNext(const std::string& method, const std::string& path, unsigned status, const HeaderList& headers = {},
                   const nlohmann::json& body = nullptr);
  int64_t failNextText(const std::string& method, const std::string& path, unsigned status, const std::string& body,
                       const HeaderList& headers = {});
  int64_t retryAfterNext(const std::string& method, const std::string& path, unsigned status,
                         const std::string& retryAfter, const nlohmann::json& body = nullptr);
  int64_t streamNext(const std::string& method, const std::string& path, std::vector<std::string> chunks,
                     int pauseMs, bool holdEnd = false);
  int64_t dropNext(const std::string& method, const std::string& path);
  void clearRules();
  std::vector<HeldRequest> held();
  // Releases one held request or open body, or all of them for 0; returns how many.
  int release(int64_t id = 0);
  // Releases the first held request to `rawPath` (without its query); returns how many (0 or 1).
  int releaseAt(const std::string& rawPath);

  // Live sockets.
  std::vector<SocketInfo> sockets();
  int closeSockets(int code, std::optional<int64_t> account = std::nullopt, const std::string& reason = "");
  int dropSockets(std::optional<int64_t> account = std::nullopt);
  void silentPings(bool silent);
  void helloFrames(bool on);
  int pushFrame(const nlohmann::json& frame, std::optional<int64_t> account = std::nullopt);
  int pushText(const std::string& text, std::optional<int64_t> account = std::nullopt);
  int pushBinary(const std::string& data, std::optional<int64_t> account = std::nullopt);
  // Starts a text message that grows by continuation frames of `frameBytes` until `totalBytes` went
  // out; unendingRuns() tells how each run ended (null while it goes out, "complete" or "cut").
  int pushUnending(int64_t frameBytes, int64_t totalBytes, std::optional<int64_t> account = std::nullopt);
  nlohmann::json unendingRuns();
  // Records the frame as the account's next chat event (with "pts" and "pts_count") and pushes it.
  nlohmann::json pushEvent(const nlohmann::json& frame, int64_t account, int ptsCount = 1);
  // Moves the account's sync position on without events (a gap), or starts a new epoch.
  nlohmann::json skipPts(int64_t account, int64_t count);
  nlohmann::json newEpoch(int64_t account, const std::string& epoch);

  // Settings.
  void setVersion(const std::string& version);
  void setTicketLifetime(int64_t ms);
  // The media server address room join answers give (a room media test server's URL).
  void setRoomMediaUrl(const std::string& url);

  // Logs.
  std::vector<LoggedRequest> requestLog();
  std::vector<LoggedRequest> requestsTo(const std::string& method, const std::string& rawPath);
  std::vector<LoggedHandshake> handshakeLog();
  std::vector<SocketFrame> socketFrames();
  void clearLog();

  // A plain request to the service (the API or the control interface). Blocks until the answer
  // has arrived, so never use it on a path that a rule holds.
  Answer call(const std::string& method, const std::string& pathAndQuery, const nlohmann::json& body = nullptr,
              const HeaderList& headers = {});
  // A control call; throws std::runtime_error when the answer is not 2xx.
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

 private:
  void _start();

  Options _options;
  std::string _origin;
  std::string _demoToken;
  GSubprocess* _process = nullptr;
  GMainContext* _context = nullptr;
  SoupSession* _session = nullptr;
};

}  // namespace plimo::testing
