#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plimo::dev {

using Json = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header called `name`.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// One request as the handlers see it. The path keeps the client's percent-encoding, so the log
// shows exactly what was sent; `segments` holds the decoded path segments for routing.
struct Request {
  std::string method;
  std::string rawPath;
  std::string rawQuery;
  std::vector<std::string> segments;
  std::map<std::string, std::string> query;
  HeaderList headers;
  std::string body;
  // Filled by the router from "{name}" segments of the matched pattern.
  std::map<std::string, std::string> params;

  std::string target() const { return rawQuery.empty() ? rawPath : rawPath + "?" + rawQuery; }
  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  // The body as a JSON object; throws HttpError 400 when it is anything else.
  Json jsonObject() const;
  // A route parameter as a 64-bit integer; throws HttpError 400 when it is not one.
  int64_t intParam(const std::string& name) const;
};

// The answer to one request. `acceptUpgrade` is set only by the live socket route: it lets the
// WebSocket handshake go ahead (for `upgradeAccount`) instead of writing this reply.
struct Reply {
  unsigned status = 200;
  HeaderList headers;
  std::string contentType = "application/json";
  std::string body;
  bool acceptUpgrade = false;
  int64_t upgradeAccount = 0;

  static Reply json(unsigned status, const Json& body);
  static Reply ok(const Json& body) { return json(200, body); }
  static Reply error(unsigned status, std::string_view text, std::string_view code = {});
  static Reply text(unsigned status, std::string body, std::string contentType = "text/plain; charset=utf-8");
};

// Thrown by handlers to answer with the service's error object {"error", "code"}.
class HttpError : public std::runtime_error {
 public:
  HttpError(unsigned status, std::string text, std::string code = {})
      : std::runtime_error(text), _status(status), _code(std::move(code)) {}
  unsigned status() const { return _status; }
  const std::string& code() const { return _code; }
  Reply reply() const { return Reply::error(_status, what(), _code); }

 private:
  unsigned _status;
  std::string _code;
};

// A whole decimal 64-bit integer (optional leading "-"), or none.
std::optional<int64_t> parseInt64(std::string_view text);

// JSON text that never throws on invalid UTF-8 coming from outside.
std::string dumpJson(const Json& value);

// Small readers for request bodies: each throws HttpError 400 naming the key when the member is
// missing or of the wrong kind.
std::string requireText(const Json& object, const char* key);
int64_t requireInt(const Json& object, const char* key);
std::optional<std::string> optionalText(const Json& object, const char* key);
std::optional<int64_t> optionalInt(const Json& object, const char* key);
bool flag(const Json& object, const char* key, bool fallback = false);

}  // namespace plimo::dev
