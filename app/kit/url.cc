#include "app/kit/url.h"

#include <glib.h>

#include <cctype>

#include "app/kit/text.h"

namespace plimo::kit {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Percent-encoding by hand: GLib's g_uri_escape_bytes lets a NUL byte through unencoded when it is
// given a set of reserved characters to keep.
std::string escape(std::string_view text, std::string_view keptReserved) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || (c != 0 && keptReserved.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Host names: letters, digits, "-", ".", "_", "~" and non-ASCII (internationalised names); IPv6
// addresses (they hold ":"): hex digits, ":", "." and a zone after "%". GUri lets spaces and other
// delimiters through in a host.
bool plausibleHost(std::string_view host) {
  const bool ipv6 = host.find(':') != std::string_view::npos;
  for (unsigned char c : host) {
    if (c >= 0x80 && !ipv6) continue;
    if (ipv6 ? (std::isxdigit(c) || c == ':' || c == '.' || c == '%' || std::isalnum(c)) : isUnreserved(c)) {
      continue;
    }
    return false;
  }
  return true;
}

// "host" or "host:port" (the port only when it is not the default of the origin's scheme); an IPv6
// address in brackets.
std::string authority(const Origin& origin) {
  std::string out;
  if (origin.host.find(':') != std::string::npos) {
    out.append("[").append(origin.host).append("]");
  } else {
    out.append(origin.host);
  }
  const int defaultPort = origin.isHttps() ? 443 : 80;
  if (origin.port >= 0 && origin.port != defaultPort) out.append(":").append(std::to_string(origin.port));
  return out;
}

}  // namespace

std::string encodePathSegment(std::string_view text) {
  // "." and ".." are unreserved but, alone, are dot-segments that a URL parser removes with the segment
  // before them; encoded they are plain data.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return escape(text, {});
}

std::string encodeQueryValue(std::string_view text) { return escape(text, {}); }

std::string encodeUriComponent(std::string_view text) { return escape(text, "!'()*"); }

std::optional<std::string> percentDecode(std::string_view text) {
  if (text.empty()) return std::string();
  GError* error = nullptr;
  GBytes* bytes = g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), nullptr, &error);
  if (bytes == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

int Origin::effectivePort() const {
  if (port >= 0) return port;
  return isHttps() ? 443 : 80;
}

std::string Origin::toString() const { return scheme + "://" + authority(*this); }

namespace {

// The parsed address, owned by the caller; null when it does not parse.
GUri* parseUri(std::string_view url, GUriFlags flags = G_URI_FLAGS_NONE) {
  const std::string text(url);
  if (text.find('\0') != std::string::npos) return nullptr;
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), flags, &error);
  g_clear_error(&error);
  return uri;
}

}  // namespace

std::optional<std::string> urlPath(std::string_view url) {
  // Left encoded: an escaped "/" stays inside its segment.
  GUri* uri = parseUri(url, G_URI_FLAGS_ENCODED_PATH);
  if (uri == nullptr) return std::nullopt;
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return path;
}

std::optional<Origin> parseOrigin(std::string_view url) {
  GUri* uri = parseUri(url);
  if (uri == nullptr) return std::nullopt;
  Origin origin;
  origin.scheme = asciiLower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const char* host = g_uri_get_host(uri);
  origin.host = asciiLower(host ? host : "");
  origin.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (origin.host.empty() || !plausibleHost(origin.host)) return std::nullopt;
  if (origin.port == 0 || origin.port > 65535) return std::nullopt;
  return origin;
}

bool sameOrigin(const std::optional<Origin>& a, const std::optional<Origin>& b) {
  return a && b && a->scheme == b->scheme && a->host == b->host && a->effectivePort() == b->effectivePort();
}

bool isHttpUrl(std::string_view url) { return parseOrigin(url).has_value(); }

std::string joinUrl(const Origin& origin, std::string_view path) {
  std::string out = origin.toString();
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

std::string joinWebSocketUrl(const Origin& origin, std::string_view path) {
  std::string out = origin.webSocketScheme() + "://" + authority(origin);
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace plimo::kit
