#include "app/voice/source_origin.h"

#include "app/async/soup.h"

#include <glib.h>

#include <stdexcept>
#include <string>

namespace plimo::voice {
namespace {

constexpr int kMaxHops = 8;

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
  return x && y && *x == *y;
}

async::Task<PlaySource> keepHeadersOnOrigin(SoupSession* session, PlaySource source) {
  if (source.headers.empty() || !isNetworkUrl(source.url)) co_return source;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(
        soup_message_new("HEAD", source.url.c_str()));
    if (!message) throw std::invalid_argument("not a URL");
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : source.headers) soup_message_headers_append(request, name.c_str(), value.c_str());
    std::optional<std::string> location;
    guint status = 0;
    try {
      async::HttpResponse response = co_await async::send(session, message.get());
      status = response.status;
      location = response.header("Location");
      response.abandon();
    } catch (const async::TransportError&) {
      co_return source;
    }
    if (!SOUP_STATUS_IS_REDIRECTION(status) || !location || location->empty()) co_return source;
    gchar* resolved = g_uri_resolve_relative(source.url.c_str(), location->c_str(), G_URI_FLAGS_NONE, nullptr);
    if (resolved == nullptr) co_return source;
    std::string next = resolved;
    g_free(resolved);
    if (!isNetworkUrl(next)) throw std::invalid_argument("redirect to a scheme other than http or https");
    if (!sameOrigin(source.url, next)) {
      source.url = std::move(next);
      source.headers.clear();
      co_return source;
    }
    source.url = std::move(next);
  }
  co_return source;
}

}  // namespace plimo::voice
