#pragma once

// URLs built from server-given pieces, and server origins.

#include <optional>
#include <string>
#include <string_view>

namespace plimo::kit {

// Percent-encodes `text` (as UTF-8 bytes) so that it stays ONE path segment: every byte outside the
// RFC 3986 unreserved set (ALPHA DIGIT "-" "." "_" "~") is written as %XX with upper-case hex, so
// "/", "?", "#", "%", "@", ":", spaces and non-ASCII bytes are all encoded:
// "@ name/x" → "%40%20name%2Fx". "." and ".." are encoded as "%2E" and "%2E%2E" so that they cannot
// walk up the path.
std::string encodePathSegment(std::string_view text);

// Percent-encodes a query parameter value (or name): the same unreserved set; a space is "%20".
std::string encodeQueryValue(std::string_view text);

// The URI-component encoding of the ECMAScript encodeURIComponent: also keeps ! ' ( ) * unencoded.
std::string encodeUriComponent(std::string_view text);

// Decodes %XX escapes; nullopt for a malformed escape. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// A server origin: scheme, host and explicit port of a base URL. A path, query or fragment in the
// text it was parsed from is ignored.
struct Origin {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 address without brackets
  int port = -1;       // explicit port, -1 when none was written

  bool isHttps() const { return scheme == "https"; }
  // The port in effect: the explicit one, else 443 for https and 80 for http.
  int effectivePort() const;
  // "scheme://host" plus ":port" only when the port is not the scheme's default; IPv6 in brackets.
  std::string toString() const;
  // "wss" for https, "ws" for http.
  std::string webSocketScheme() const { return isHttps() ? "wss" : "ws"; }

  bool operator==(const Origin& other) const = default;
};

// Parses an absolute http or https URL with a host (GUri). Other schemes, relative references, an
// empty host, port 0 and anything unparsable give nullopt; user info is dropped with the path.
std::optional<Origin> parseOrigin(std::string_view url);

// The path of an absolute URL as written (still percent-encoded); none when it does not parse.
std::optional<std::string> urlPath(std::string_view url);

// Both present, with the same scheme, host and port in effect (an explicit default port is no port).
bool sameOrigin(const std::optional<Origin>& a, const std::optional<Origin>& b);

// True when `url` is an absolute http or https URL with a host.
bool isHttpUrl(std::string_view url);

// origin.toString() + path. `path` starts with "/" (one is inserted when it does not) and may carry a
// query; it is used as given, so its pieces must already be encoded.
std::string joinUrl(const Origin& origin, std::string_view path);

// As joinUrl, with the WebSocket scheme of the origin ("wss" or "ws").
std::string joinWebSocketUrl(const Origin& origin, std::string_view path);

}  // namespace plimo::kit
