/*
 * Compares URLs by parsing each into a lower-cased scheme and host plus a port, while the network
 * test looks at the prefix alone and parses nothing.
 */
#include "app/voice/source_origin.h"

#include <glib.h>

#include <optional>
#include <string>

namespace plimo::voice {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  Origin origin;
  auto lower = [](const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  };
  origin.scheme = lower(g_uri_get_scheme(uri));
  origin.host = lower(g_uri_get_host(uri));
  origin.port = g_uri_get_port(uri);
  // GLib reports -1 when the URL names no port. Filling in the default makes an https URL without
  // a port equal to one with :443.
  if (origin.port < 0) origin.port = origin.scheme == "https" ? 443 : 80;
  g_uri_unref(uri);
  return origin;
}

}  // namespace

bool isNetworkUrl(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    return url.size() > prefix.size() && g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) == 0;
  };
  return starts("http://") || starts("https://");
}

bool sameOrigin(std::string_view a, std::string_view b) {
  auto x = originOf(a);
  auto y = originOf(b);
  // Two URLs that both fail to parse do not count as equal.
  return x && y && *x == *y;
}

}  // namespace plimo::voice
